// The page's copy of the WireGuard profile list: folders and profile summaries, never
// keys or configuration text. It is empty while locked or outside the shell, and is
// reloaded on every security change and every "wireguard-profiles-changed".
import type { TranslationKey } from "../i18n";
import { translate } from "../i18n";
import type { LibraryAction } from "../library";
import type { ArgsOf } from "../platform";
import { EVENTS, invoke, isInsideShell, listen } from "../platform";
import { isLocked, onSecurityChange } from "../security";
import type { LibraryView } from "../sidebar";
import { detach } from "../support/detach";
import { configFaultText } from "./core/config-fault";
import { REJECTIONS, rejectionIn } from "../platform/commands";

export interface WireGuardFolder {
  id: string;
  name: string;
}

export interface WireGuardProfile {
  id: string;
  name: string;
  folderId: string | null;
  endpoint: string;
}

let folders: WireGuardFolder[] = [];
let profiles: WireGuardProfile[] = [];
let failed = false;
let generation = 0;
const subscribers = new Set<() => void>();

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function readList(answer: unknown): { folders: WireGuardFolder[]; profiles: WireGuardProfile[] } {
  const record = (answer ?? {}) as { folders?: unknown; profiles?: unknown };
  const folderList = Array.isArray(record.folders) ? (record.folders as Array<Record<string, unknown>>) : [];
  const profileList = Array.isArray(record.profiles) ? (record.profiles as Array<Record<string, unknown>>) : [];
  return {
    folders: folderList.map((entry) => ({ id: text(entry.id), name: text(entry.name) })),
    profiles: profileList.map((entry) => ({
      id: text(entry.id),
      name: text(entry.name),
      folderId: typeof entry.folderId === "string" ? entry.folderId : null,
      endpoint: text(entry.endpoint),
    })),
  };
}

export async function reloadWireGuard(): Promise<void> {
  const mine = ++generation;
  let next: ReturnType<typeof readList> = { folders: [], profiles: [] };
  let nextFailed = false;
  if (isInsideShell() && !isLocked()) {
    try {
      next = readList(await invoke("wireguard_profiles"));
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
  return {
    version: 1,
    folders: folders.map((folder) => ({ ...folder })),
    commands: profiles.map((profile) => ({
      id: profile.id,
      name: profile.name,
      folderId: profile.folderId,
      command: profile.endpoint,
      description: "",
    })),
  };
}

type OrganizeAction = ArgsOf<"wireguard_organize">["action"];

// The back end's form of a sidebar action: folders carry only their id and name. The VPN
// sidebar sends no other kinds; any other is refused here.
function backEndAction(action: LibraryAction): OrganizeAction {
  switch (action.type) {
    case "save-folder":
      return { type: action.type, create: action.create, item: { id: action.item.id, name: action.item.name } };
    case "delete-folder":
    case "delete-command":
      return { type: action.type, id: action.id };
    case "move-command":
      return { type: action.type, id: action.id, folderId: action.folderId, beforeId: action.beforeId ?? null };
    case "move-folder":
      return { type: action.type, id: action.id, beforeId: action.beforeId ?? null };
    default:
      throw new Error(REJECTIONS.wireguardUnavailable);
  }
}

export async function organizeWireGuard(action: LibraryAction): Promise<LibraryView> {
  if (!isInsideShell() || isLocked()) throw new Error(REJECTIONS.wireguardUnavailable);
  await invoke("wireguard_organize", { action: backEndAction(action) });
  await reloadWireGuard();
  return wireGuardRows();
}

export function wireGuardErrorKey(error: unknown): TranslationKey {
  const code = error instanceof Error ? error.message : String(error);
  if (code === REJECTIONS.wireguardMissing) return "wireguardMissing";
  if (code === REJECTIONS.wireguardDuplicate) return "wireguardDuplicate";
  if (code === REJECTIONS.wireguardUnsupportedConfig) return "wireguardUnsupported";
  if (code === REJECTIONS.wireguardInvalidName) return "wireguardNameRequired";
  if (rejectionIn("wireguardInvalid", code)) return "wireguardInvalid";
  return "wireguardUnavailable";
}

// A refused configuration names the parser's first fault when the refusal carries it.
export function wireGuardError(error: unknown): string {
  const key = wireGuardErrorKey(error);
  const fault = key === "wireguardInvalid" || key === "wireguardUnsupported" ? configFaultText(error) : undefined;
  return fault ?? translate(key);
}
