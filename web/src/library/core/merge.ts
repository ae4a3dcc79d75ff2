// An imported library replaces the stored one or is appended to it; the result is checked
// as a whole, so that an append never stores a library that breaks its limits.
import type { CommandLibrary, ServerLibrary } from "./records";
import { parseCommandLibrary, parseServerLibrary } from "./validation";

export type ImportMode = "replace" | "append";

export function mergeCommandLibraries(current: CommandLibrary, imported: CommandLibrary, mode: ImportMode): CommandLibrary {
  if (mode === "replace") return parseCommandLibrary(JSON.stringify(imported));
  return parseCommandLibrary(
    JSON.stringify({
      version: 1,
      folders: [...current.folders, ...imported.folders],
      commands: [...current.commands, ...imported.commands],
    }),
  );
}

export function mergeServerLibraries(current: ServerLibrary, imported: ServerLibrary, mode: ImportMode): ServerLibrary {
  const merged: ServerLibrary =
    mode === "replace"
      ? imported
      : {
          version: 1,
          folders: [...current.folders, ...imported.folders],
          servers: [...current.servers, ...imported.servers],
        };
  return parseServerLibrary(JSON.stringify(merged));
}
