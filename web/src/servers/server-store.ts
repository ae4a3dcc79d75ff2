// The server library under its storage key, kept in step with the servers'
// credential records in the vault. This module is the only writer of the key.
import {
  applyServerAction,
  parseServerLibrary,
  sameConnection,
  type ConnectionSettings,
  type LibraryAction,
  type ServerLibrary,
  type ServerRecord,
} from "../library";
import {
  hasWebLocks,
  orphanedSecrets,
  readStorageKey,
  removeOrphanedSecrets,
  removeSecretsOf,
  SERVERS_CHANGED,
  storageKeys,
  subscribeStorageKey,
  withStorageLock,
} from "../storage";
import { SETTINGS_SAVED, dispatchWindowEvent } from "../support/events";
import { deleteCredentials, saveCredentials, type Secrets } from "./credentials";
import { mergeServerLibraries } from "./server-file";
import { REJECTIONS, refuse } from "../platform/commands";

export interface CredentialOptions {
  remember: boolean;
  secrets?: Partial<Secrets>;
}

export function readServers(): ServerLibrary {
  return parseServerLibrary(readStorageKey(storageKeys.servers));
}

export function subscribeServers(callback: () => void): () => void {
  return subscribeStorageKey(storageKeys.servers, SERVERS_CHANGED, callback);
}

function writeServers(library: ServerLibrary): void {
  localStorage.setItem(storageKeys.servers, JSON.stringify(library));
  dispatchWindowEvent(SETTINGS_SAVED);
  dispatchWindowEvent(SERVERS_CHANGED);
}

function requireLocks(): void {
  if (!hasWebLocks()) refuse(REJECTIONS.storageUnavailable);
}

// Secrets of servers that left the library go only once the library without them
// is stored: a failed write must not cost the user the secrets of servers it kept.
// Every removal is tried; what fails is left to a later start.
async function forgetRemoved(before: ServerLibrary, after: ServerLibrary): Promise<void> {
  const kept = new Set(after.servers.map((server) => server.id));
  const removed = before.servers.filter((server) => !kept.has(server.id)).map((server) => server.id);
  await removeSecretsOf("servers", removed, deleteCredentials);
}

// Removes the secrets that an earlier deletion had to leave in the vault.
export async function removeOrphanedServerSecrets(): Promise<void> {
  if (!hasWebLocks() || orphanedSecrets("servers").length === 0) return;
  await withStorageLock(storageKeys.servers, () =>
    removeOrphanedSecrets("servers", new Set(readServers().servers.map((server) => server.id)), deleteCredentials),
  );
}

export async function changeServers(action: LibraryAction, credentials?: CredentialOptions): Promise<ServerLibrary> {
  requireLocks();
  return withStorageLock(storageKeys.servers, async () => {
    const current = readServers();
    const next = applyServerAction(current, action);
    let forgetSaved = false;
    if (action.type === "save-server") {
      const item = action.item;
      const stored = current.servers.find((server) => server.id === item.id);
      const rebound = stored !== undefined && (stored.authorizationId || undefined) !== (item.authorizationId || undefined);
      if (credentials?.remember) {
        // The old record goes first, so that none of its secrets survive into the new one.
        if (rebound) await deleteCredentials(item.id);
        await saveCredentials(item.id, item, credentials.secrets ?? {});
      } else {
        forgetSaved = rebound || credentials !== undefined;
      }
    }
    writeServers(next);
    if (forgetSaved && action.type === "save-server") await deleteCredentials(action.item.id);
    await forgetRemoved(current, next);
    return next;
  });
}

export async function importServers(imported: ServerLibrary, mode: "replace" | "append"): Promise<ServerLibrary> {
  requireLocks();
  return withStorageLock(storageKeys.servers, async () => {
    const current = readServers();
    const next = mergeServerLibraries(current, imported, mode);
    writeServers(next);
    await forgetRemoved(current, next);
    return next;
  });
}

// Secrets typed at a session's login prompt, kept only while the saved server
// still has the settings the session connected with.
export async function rememberServerSecrets(
  serverId: string,
  settings: ConnectionSettings,
  secrets: Partial<Secrets>,
  sudoUsesLoginPassword: boolean,
): Promise<boolean> {
  requireLocks();
  return withStorageLock(storageKeys.servers, async () => {
    const current = readServers();
    const stored = current.servers.find((server) => server.id === serverId);
    if (!stored || !sameConnection(stored, settings)) return false;
    const updated: ServerRecord = { ...stored, sudoUseLoginPassword: sudoUsesLoginPassword };
    const next = applyServerAction(current, { type: "save-server", create: false, item: updated });
    await saveCredentials(serverId, updated, secrets);
    if ((stored.sudoUseLoginPassword === true) !== sudoUsesLoginPassword) writeServers(next);
    return true;
  });
}
