// The page's copy of the WireGuard profile list: folders and profile summaries, never
// keys or configuration text. It is empty while locked or outside the shell, and is
// reloaded on every security change and every "wireguard-profiles-changed".
import type { LibraryAction } from "../library";
import { EVENTS, invoke, isInsideShell, listen } from "../platform";
import { isLocked, onSecurityChange } from "../security";
import type { LibraryView } from "../sidebar";
import { detach } from "../support/detach";
import { REJECTIONS } from "../platform/commands";
import {
  organizeAction,
  profileRows,
  readProfileList,
  type WireGuardFolder,
  type WireGuardProfile,
} from "./core/profile-records";

let folders: WireGuardFolder[] = [];
let profiles: WireGuardProfile[] = [];
let failed = false;
let generation = 0;
const subscribers = new Set<() => void>();

export async function reloadWireGuard(): Promise<void> {
  const mine = ++generation;
  let next: ReturnType<typeof readProfileList> = { folders: [], profiles: [] };
  let nextFailed = false;
  if (isInsideShell() && !isLocked()) {
    try {
      next = readProfileList(await invoke("wireguard_profiles"));
    } catch {
      nextFailed = true;
    }
  }
  if (mine !== generation) return;
  folders = next.folders;
  profiles = next.profiles;
  failed = nextFailed;
  for (const subscriber of [...subscribers]) {
    try {
      subscriber();
    } catch (error) {
      console.error("A WireGuard list subscriber failed", error);
    }
  }
}

export async function initializeWireGuard(): Promise<void> {
  onSecurityChange(() => detach(reloadWireGuard(), "Unable to reload the WireGuard profiles"));
  if (isInsideShell()) await listen(EVENTS.wireguardProfilesChanged, () => detach(reloadWireGuard(), "Unable to reload the WireGuard profiles"));
  await reloadWireGuard();
}

export function wireGuardProfiles(): WireGuardProfile[] {
  return profiles.map((profile) => ({ ...profile }));
}

export function wireGuardFolders(): WireGuardFolder[] {
  return folders.map((folder) => ({ ...folder }));
}

export function onWireGuardChange(callback: () => void): () => void {
  subscribers.add(callback);
  return () => {
    subscribers.delete(callback);
  };
}

export function wireGuardRows(): LibraryView {
  if (failed) throw new Error(REJECTIONS.wireguardStorage);
  return profileRows(folders, profiles);
}

export async function organizeWireGuard(action: LibraryAction): Promise<LibraryView> {
  if (!isInsideShell() || isLocked()) throw new Error(REJECTIONS.wireguardUnavailable);
  await invoke("wireguard_organize", { action: organizeAction(action) });
  await reloadWireGuard();
  return wireGuardRows();
}

