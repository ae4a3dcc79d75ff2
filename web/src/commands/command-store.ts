// The command library under its storage key, in local storage. This module is the only
// writer of the key; each step runs inside the key's lock.
import type { CommandLibrary, LibraryAction, PublishedCommand } from "../library";
import { COMMANDS_CHANGED, hasWebLocks, storageKeys, subscribeStorageKey, withStorageLock } from "../storage";
import { localStore } from "../storage/local-store";
import { SETTINGS_SAVED, dispatchWindowEvent } from "../support/events";
import {
  addCommandForAgentIn,
  changeCommandsIn,
  importCommandsIn,
  readCommandsIn,
  updateCommandForAgentIn,
  type CommandStoreHost,
} from "./core/command-library-store";
import { REJECTIONS, refused } from "../platform/commands";

const host: CommandStoreHost = {
  store: localStore,
  written: (announce) => {
    dispatchWindowEvent(SETTINGS_SAVED);
    if (announce) dispatchWindowEvent(COMMANDS_CHANGED);
  },
  newId: () => crypto.randomUUID(),
};

export function readCommands(): CommandLibrary {
  return readCommandsIn(localStore);
}

export function subscribeCommands(callback: () => void): () => void {
  return subscribeStorageKey(storageKeys.commands, COMMANDS_CHANGED, callback);
}

function underLock<T>(work: () => T | Promise<T>): Promise<T> {
  if (!hasWebLocks()) return refused(REJECTIONS.storageUnavailable);
  return withStorageLock(storageKeys.commands, work);
}

export function changeCommands(action: LibraryAction): Promise<CommandLibrary> {
  return underLock(() => changeCommandsIn(host, action));
}

export function importCommands(imported: CommandLibrary, mode: "replace" | "append"): Promise<CommandLibrary> {
  return underLock(() => importCommandsIn(host, imported, mode));
}

export function updateCommandForAgent(
  expected: PublishedCommand,
  name: string,
  command: string,
  description: string,
  beforeWrite: () => Promise<void> | void,
): Promise<CommandLibrary> {
  return underLock(() => updateCommandForAgentIn(host, expected, { name, command, description }, beforeWrite));
}

export function addCommandForAgent(
  name: string,
  command: string,
  server: { id: string; name: string } | null,
  beforeWrite: () => Promise<void> | void,
): Promise<string> {
  return underLock(() => addCommandForAgentIn(host, { name, command }, server, beforeWrite));
}
