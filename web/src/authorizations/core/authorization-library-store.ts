// The authorization library under its storage key, kept in step with the authorizations'
// vault records, over the store and vault calls the page hands in. The page runs each
// step inside the key's lock.
import { applyAuthorizationAction, type LibraryAction } from "../../library/core/actions";
import type { AuthorizationLibrary, AuthorizationRecord, ConnectionSettings } from "../../library/core/records";
import type { CredentialIdentity, Secrets } from "../../library/core/secret-types";
import { parseAuthorizationLibrary } from "../../library/core/validation";
import { REJECTIONS, refuse } from "../../platform/commands";
import type { KeyValueStore } from "../../storage/core/key-value";
import { orphanedSecretsIn, removeOrphanedSecretsIn, removeSecretsOfGone } from "../../storage/core/orphan-list";
import { storageKeys } from "../../storage/core/storage-keys";

export interface AuthorizationIdentity {
  username: string;
  method: string;
  keyPath: string;
}

export interface AuthorizationSource {
  id: string;
  identity: CredentialIdentity;
}

export interface AuthorizationStoreHost {
  store: KeyValueStore;
  // After each write of the library.
  written(): void;
  // Whether the vault can be reached: outside the application it cannot.
  insideShell(): boolean;
  saveRecord(
    id: string,
    identity: AuthorizationIdentity,
    secrets: { password: string; passphrase: string; sudoPassword: string },
    source: AuthorizationSource | null,
  ): Promise<unknown>;
  deleteRecord(id: string): Promise<unknown>;
}

export function readAuthorizationsIn(store: KeyValueStore): AuthorizationLibrary {
  return parseAuthorizationLibrary(store.getItem(storageKeys.authorizations));
}

export function authorizationIdentity(
  authorization: Pick<AuthorizationRecord, "username" | "authentication" | "keyPath">,
): AuthorizationIdentity {
  return { username: authorization.username, method: authorization.authentication, keyPath: authorization.keyPath };
}

// A server bound to an authorization logs in with the authorization's user, method and key.
export function resolveAuthorizationWith<T extends ConnectionSettings>(
  server: T,
  find: (id: string) => AuthorizationRecord | undefined,
): T {
  if (!server.authorizationId) return server;
  const authorization = find(server.authorizationId);
  if (!authorization) refuse(REJECTIONS.authorizationMissing);
  const resolved: T = {
    ...server,
    username: authorization.username,
    authentication: authorization.authentication,
    keyPath: authorization.keyPath,
  };
  // Absent reads as false, as in the stored records.
  if (authorization.authentication === "password" && server.sudoUseLoginPassword === true) resolved.sudoUseLoginPassword = true;
  else delete resolved.sudoUseLoginPassword;
  return resolved;
}

// Vault records of authorizations that left the library go only once the library
// without them is stored, so a failed write keeps every secret it still names.
// What fails is left to a later start.
async function forgetRemoved(host: AuthorizationStoreHost, before: AuthorizationLibrary, after: AuthorizationLibrary): Promise<void> {
  if (!host.insideShell()) return;
  await removeSecretsOfGone(host.store, "authorizations", before.authorizations, after.authorizations, (id) => host.deleteRecord(id));
}

export function hasOrphanedAuthorizationSecrets(store: KeyValueStore): boolean {
  return orphanedSecretsIn(store, "authorizations").length > 0;
}

// Removes the vault records that an earlier deletion had to leave behind.
export function removeOrphanedAuthorizationSecretsIn(host: AuthorizationStoreHost): Promise<void> {
  const kept = new Set(readAuthorizationsIn(host.store).authorizations.map((entry) => entry.id));
  return removeOrphanedSecretsIn(host.store, "authorizations", kept, (id) => host.deleteRecord(id));
}

// A saved authorization's secrets reach the vault before the library names it; never a sudo password.
export async function changeAuthorizationsIn(
  host: AuthorizationStoreHost,
  action: LibraryAction,
  secrets?: Partial<Pick<Secrets, "password" | "passphrase">>,
  source?: AuthorizationSource | null,
): Promise<AuthorizationLibrary> {
  const current = readAuthorizationsIn(host.store);
  const next = applyAuthorizationAction(current, action);
  if (action.type === "save-authorization") {
    if (!host.insideShell()) refuse(REJECTIONS.credentialUnavailable);
    const sent = { password: secrets?.password ?? "", passphrase: secrets?.passphrase ?? "", sudoPassword: "" };
    try {
      await host.saveRecord(action.item.id, authorizationIdentity(action.item), sent, source ?? null);
    } finally {
      sent.password = sent.passphrase = "";
    }
  }
  host.store.setItem(storageKeys.authorizations, JSON.stringify(next));
  host.written();
  await forgetRemoved(host, current, next);
  return next;
}
