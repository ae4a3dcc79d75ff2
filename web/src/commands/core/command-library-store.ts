// The command library under its storage key, over the store the page hands in. The page
// runs each step inside the key's lock, so every write re-reads the library first.
import { addCommandForServer, updateCommandIfUnchanged, type PublishedCommand } from "../../library/core/agent-commands";
import { applyCommandAction, type LibraryAction } from "../../library/core/actions";
import { mergeCommandLibraries, type ImportMode } from "../../library/core/merge";
import { emptyCommandLibrary, type CommandLibrary } from "../../library/core/records";
import { parseCommandLibrary } from "../../library/core/validation";
import type { KeyValueStore } from "../../storage/core/key-value";
import { storageKeys } from "../../storage/core/storage-keys";

export interface CommandStoreHost {
  store: KeyValueStore;
  // After each write; `announce` when this window's listeners are to hear of it too.
  written(announce: boolean): void;
  newId(): string;
}

export function readCommandsIn(store: KeyValueStore): CommandLibrary {
  return parseCommandLibrary(store.getItem(storageKeys.commands));
}

function write(host: CommandStoreHost, library: CommandLibrary, announce: boolean): void {
  host.store.setItem(storageKeys.commands, JSON.stringify(library));
  host.written(announce);
}

// The sidebar redraws from the answer and the editor announces its own save,
// so this write tells only the other windows (through the storage event).
export function changeCommandsIn(host: CommandStoreHost, action: LibraryAction): CommandLibrary {
  const next = applyCommandAction(readCommandsIn(host.store), action);
  write(host, next, false);
  return next;
}

// A replace works even when the stored library is broken; an append does not.
export function importCommandsIn(host: CommandStoreHost, imported: CommandLibrary, mode: ImportMode): CommandLibrary {
  const base = mode === "append" ? readCommandsIn(host.store) : emptyCommandLibrary();
  const next = mergeCommandLibraries(base, imported, mode);
  write(host, next, true);
  return next;
}

// The agent's changes: `beforeWrite` runs first and may refuse the change.
export async function updateCommandForAgentIn(
  host: CommandStoreHost,
  expected: PublishedCommand,
  fields: { name: string; command: string; description: string },
  beforeWrite: () => Promise<void> | void,
): Promise<CommandLibrary> {
  await beforeWrite();
  const next = updateCommandIfUnchanged(readCommandsIn(host.store), expected, fields.name, fields.command, fields.description);
  write(host, next, true);
  return next;
}

export async function addCommandForAgentIn(
  host: CommandStoreHost,
  fields: { name: string; command: string },
  server: { id: string; name: string } | null,
  beforeWrite: () => Promise<void> | void,
): Promise<string> {
  await beforeWrite();
  const { library, id } = addCommandForServer(readCommandsIn(host.store), fields.name, fields.command, server, () => host.newId());
  write(host, library, true);
  return id;
}
