// The server library under its storage key, kept in step with the servers' credential
// records in the vault, over the store and vault calls the page hands in. The page runs
// each step inside the key's lock.
import { applyServerAction, type LibraryAction } from "../../library/core/actions";
import { mergeServerLibraries, type ImportMode } from "../../library/core/merge";
import { sameConnection } from "../../library/core/record-operations";
import type { ConnectionSettings, ServerLibrary, ServerRecord } from "../../library/core/records";
import type { Secrets } from "../../library/core/secret-types";
import { parseServerLibrary } from "../../library/core/validation";
import type { KeyValueStore } from "../../storage/core/key-value";
import { orphanedSecretsIn, removeOrphanedSecretsIn, removeSecretsOfGone } from "../../storage/core/orphan-list";
import { storageKeys } from "../../storage/core/storage-keys";

export interface CredentialOptions {
  remember: boolean;
  secrets?: Partial<Secrets>;
}

export interface ServerStoreHost {
  store: KeyValueStore;
  // After each write of the library.
  written(): void;
  saveCredentials(id: string, server: ServerRecord, secrets: Partial<Secrets>): Promise<void>;
  deleteCredentials(id: string): Promise<void>;
}

export function readServersIn(store: KeyValueStore): ServerLibrary {
  return parseServerLibrary(store.getItem(storageKeys.servers));
}

function write(host: ServerStoreHost, library: ServerLibrary): void {
  host.store.setItem(storageKeys.servers, JSON.stringify(library));
  host.written();
}

// Secrets of servers that left the library go only once the library without them
// is stored: a failed write must not cost the user the secrets of servers it kept.
// Every removal is tried; what fails is left to a later start.
async function forgetRemoved(host: ServerStoreHost, before: ServerLibrary, after: ServerLibrary): Promise<void> {
  await removeSecretsOfGone(host.store, "servers", before.servers, after.servers, (id) => host.deleteCredentials(id));
}

export function hasOrphanedServerSecrets(store: KeyValueStore): boolean {
  return orphanedSecretsIn(store, "servers").length > 0;
}

// Removes the secrets that an earlier deletion had to leave in the vault.
export function removeOrphanedServerSecretsIn(host: ServerStoreHost): Promise<void> {
  const kept = new Set(readServersIn(host.store).servers.map((server) => server.id));
  return removeOrphanedSecretsIn(host.store, "servers", kept, (id) => host.deleteCredentials(id));
}

export async function changeServersIn(
  host: ServerStoreHost,
  action: LibraryAction,
  credentials?: CredentialOptions,
): Promise<ServerLibrary> {
  const current = readServersIn(host.store);
  const next = applyServerAction(current, action);
  let forgetSaved = false;
  if (action.type === "save-server") {
    const item = action.item;
    const stored = current.servers.find((server) => server.id === item.id);
    const rebound = stored !== undefined && (stored.authorizationId || undefined) !== (item.authorizationId || undefined);
    if (credentials?.remember) {
      // The old record goes first, so that none of its secrets survive into the new one.
      if (rebound) await host.deleteCredentials(item.id);
      await host.saveCredentials(item.id, item, credentials.secrets ?? {});
    } else {
      forgetSaved = rebound || credentials !== undefined;
    }
  }
  write(host, next);
  if (forgetSaved && action.type === "save-server") await host.deleteCredentials(action.item.id);
  await forgetRemoved(host, current, next);
  return next;
}

export async function importServersIn(host: ServerStoreHost, imported: ServerLibrary, mode: ImportMode): Promise<ServerLibrary> {
  const current = readServersIn(host.store);
  const next = mergeServerLibraries(current, imported, mode);
  write(host, next);
  await forgetRemoved(host, current, next);
  return next;
}

// Secrets typed at a session's login prompt, kept only while the saved server
// still has the settings the session connected with.
export async function rememberServerSecretsIn(
  host: ServerStoreHost,
  serverId: string,
  settings: ConnectionSettings,
  secrets: Partial<Secrets>,
  sudoUsesLoginPassword: boolean,
): Promise<boolean> {
  const current = readServersIn(host.store);
  const stored = current.servers.find((server) => server.id === serverId);
  if (!stored || !sameConnection(stored, settings)) return false;
  const updated: ServerRecord = { ...stored, sudoUseLoginPassword: sudoUsesLoginPassword };
  const next = applyServerAction(current, { type: "save-server", create: false, item: updated });
  await host.saveCredentials(serverId, updated, secrets);
  if ((stored.sudoUseLoginPassword === true) !== sudoUsesLoginPassword) write(host, next);
  return true;
}
