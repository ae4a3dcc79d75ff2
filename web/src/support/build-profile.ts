// The page runs only against the native build it was made for.
import { invoke, isInsideShell } from "../platform";
import { REJECTIONS, refuse } from "../platform/commands";

// Exactly the profile of the Linux build with every feature; another platform's profile,
// a missing field or a merely truthy value is a mismatch.
export function isExpectedBuildProfile(profile: unknown): boolean {
  if (typeof profile !== "object" || profile === null) return false;
  const record = profile as Record<string, unknown>;
  return (
    record.id === "linux-direct" && record.selfUpdater === true && record.codex === true && record.wireguard === true
  );
}

export async function checkBuildProfile(): Promise<void> {
  if (!isInsideShell()) return;
  const profile = await invoke("app_build_profile");
  if (!isExpectedBuildProfile(profile)) refuse(REJECTIONS.buildProfileMismatch);
}
