// The command library under its storage key. This module is the only writer
// of the key; every write re-reads the library inside the key's lock.
import {
  addCommandForServer,
  applyCommandAction,
  emptyCommandLibrary,
  parseCommandLibrary,
  updateCommandIfUnchanged,
  type CommandLibrary,
  type LibraryAction,
  type PublishedCommand,
} from "../library";
import { COMMANDS_CHANGED, hasWebLocks, readStorageKey, storageKeys, subscribeStorageKey, withStorageLock } from "../storage";
import { SETTINGS_SAVED, dispatchWindowEvent } from "../support/events";
import { mergeCommandLibraries } from "./command-file";
import { REJECTIONS, refused } from "../platform/commands";

export function readCommands(): CommandLibrary {
  return parseCommandLibrary(readStorageKey(storageKeys.commands));
}

export function subscribeCommands(callback: () => void): () => void {
  return subscribeStorageKey(storageKeys.commands, COMMANDS_CHANGED, callback);
}

function write(library: CommandLibrary, announce: boolean): void {
  localStorage.setItem(storageKeys.commands, JSON.stringify(library));
  dispatchWindowEvent(SETTINGS_SAVED);
  if (announce) dispatchWindowEvent(COMMANDS_CHANGED);
}

function underLock<T>(work: () => T | Promise<T>): Promise<T> {
  if (!hasWebLocks()) return refused(REJECTIONS.storageUnavailable);
  return withStorageLock(storageKeys.commands, work);
}

// The sidebar redraws from the answer and the editor announces its own save,
// so this write tells only the other windows (through the storage event).
export function changeCommands(action: LibraryAction): Promise<CommandLibrary> {
  return underLock(() => {
    const next = applyCommandAction(readCommands(), action);
    write(next, false);
    return next;
  });
}

// A replace works even when the stored library is broken; an append does not.
export function importCommands(imported: CommandLibrary, mode: "replace" | "append"): Promise<CommandLibrary> {
  return underLock(() => {
    const base = mode === "append" ? readCommands() : emptyCommandLibrary();
    const next = mergeCommandLibraries(base, imported, mode);
    write(next, true);
    return next;
  });
}

export function updateCommandForAgent(
  expected: PublishedCommand,
  name: string,
  command: string,
  description: string,
  beforeWrite: () => Promise<void> | void,
): Promise<CommandLibrary> {
  return underLock(async () => {
    await beforeWrite();
    const next = updateCommandIfUnchanged(readCommands(), expected, name, command, description);
    write(next, true);
    return next;
  });
}

export function addCommandForAgent(
  name: string,
  command: string,
  server: { id: string; name: string } | null,
  beforeWrite: () => Promise<void> | void,
): Promise<string> {
  return underLock(async () => {
    await beforeWrite();
    const { library, id } = addCommandForServer(readCommands(), name, command, server);
    write(library, true);
    return id;
  });
}
