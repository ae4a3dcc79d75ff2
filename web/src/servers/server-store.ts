// The server library under its storage key, in local storage, kept in step with the
// servers' credential records in the vault. This module is the only writer of the key;
// each step runs inside the key's lock.
import type { ConnectionSettings, LibraryAction, ServerLibrary } from "../library";
import { hasWebLocks, SERVERS_CHANGED, storageKeys, subscribeStorageKey, withStorageLock } from "../storage";
import { localStore } from "../storage/local-store";
import { SETTINGS_SAVED, dispatchWindowEvent } from "../support/events";
import { deleteCredentials, saveCredentials, type Secrets } from "./credentials";
import {
  changeServersIn,
  hasOrphanedServerSecrets,
  importServersIn,
  readServersIn,
  rememberServerSecretsIn,
  removeOrphanedServerSecretsIn,
  type CredentialOptions,
  type ServerStoreHost,
} from "./core/server-library-store";
import { REJECTIONS, refuse } from "../platform/commands";

export type { CredentialOptions };

const host: ServerStoreHost = {
  store: localStore,
  written: () => {
    dispatchWindowEvent(SETTINGS_SAVED);
    dispatchWindowEvent(SERVERS_CHANGED);
  },
  saveCredentials,
  deleteCredentials,
};

export function readServers(): ServerLibrary {
  return readServersIn(localStore);
}

export function subscribeServers(callback: () => void): () => void {
  return subscribeStorageKey(storageKeys.servers, SERVERS_CHANGED, callback);
}

function underLock<T>(work: () => Promise<T>): Promise<T> {
  if (!hasWebLocks()) refuse(REJECTIONS.storageUnavailable);
  return withStorageLock(storageKeys.servers, work);
}

export async function removeOrphanedServerSecrets(): Promise<void> {
  if (!hasWebLocks() || !hasOrphanedServerSecrets(localStore)) return;
  await withStorageLock(storageKeys.servers, () => removeOrphanedServerSecretsIn(host));
}

export async function changeServers(action: LibraryAction, credentials?: CredentialOptions): Promise<ServerLibrary> {
  return underLock(() => changeServersIn(host, action, credentials));
}

export async function importServers(imported: ServerLibrary, mode: "replace" | "append"): Promise<ServerLibrary> {
  return underLock(() => importServersIn(host, imported, mode));
}

export async function rememberServerSecrets(
  serverId: string,
  settings: ConnectionSettings,
  secrets: Partial<Secrets>,
  sudoUsesLoginPassword: boolean,
): Promise<boolean> {
  return underLock(() => rememberServerSecretsIn(host, serverId, settings, secrets, sudoUsesLoginPassword));
}
