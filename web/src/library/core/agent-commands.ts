// Changes to the command library that the agent asks for; a new command, and the folder of
// its server when there is none yet, take their ids from `newId`.
import { applyCommandAction } from "./actions";
import type { CommandLibrary, CommandRecord } from "./records";
import { parseCommandLibrary } from "./validation";
import { REJECTIONS, refuse } from "../../platform/commands";

// The catalogue entry of a command as the agent saw it.
export interface PublishedCommand {
  id: string;
  name: string;
  command: string;
  description: string;
  folderId: string | null;
  serverId?: string | null;
  serverFolderId?: string | null;
}

export function updateCommandIfUnchanged(
  library: CommandLibrary,
  expected: PublishedCommand,
  name: string,
  command: string,
  description: string,
): CommandLibrary {
  const stored = library.commands.find((candidate) => candidate.id === expected.id);
  if (!stored) refuse(REJECTIONS.codexCommandConflict);
  const folder = stored.folderId === null ? undefined : library.folders.find((entry) => entry.id === stored.folderId);
  const unchanged =
    stored.id === expected.id &&
    stored.name === expected.name &&
    stored.command === expected.command &&
    stored.description === expected.description &&
    stored.folderId === (expected.folderId ?? null) &&
    (folder?.serverId ?? null) === (expected.serverId ?? null) &&
    (folder?.serverFolderId ?? null) === (expected.serverFolderId ?? null);
  if (!unchanged) refuse(REJECTIONS.codexCommandConflict);
  const item: CommandRecord = { ...stored, name, command, description };
  return parseCommandLibrary(
    JSON.stringify(applyCommandAction(library, { type: "save-command", create: false, item })),
  );
}

export function addCommandForServer(
  library: CommandLibrary,
  name: string,
  command: string,
  server: { id: string; name: string } | null,
  newId: () => string,
): { library: CommandLibrary; id: string } {
  const copy = JSON.parse(JSON.stringify(library)) as CommandLibrary;
  let folderId: string | null = null;
  if (server) {
    const folder = copy.folders.find((entry) => entry.serverId === server.id);
    if (folder) {
      folderId = folder.id;
    } else {
      folderId = newId();
      copy.folders.push({ id: folderId, name: server.name, serverId: server.id });
    }
  }
  const id = newId();
  copy.commands.push({ id, name, command, description: "", folderId });
  return { library: parseCommandLibrary(JSON.stringify(copy)), id };
}
