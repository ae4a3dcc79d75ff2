// The authorization library under its storage key, kept in step with the
// authorizations' vault records. This module is the only writer of the key.
import { invoke, isInsideShell } from "../platform";
import {
  applyAuthorizationAction,
  parseAuthorizationLibrary,
  type AuthorizationLibrary,
  type AuthorizationRecord,
  type ConnectionSettings,
  type CredentialIdentity,
  type LibraryAction,
  type SecretStatus,
  type Secrets,
} from "../library";
import {
  AUTHORIZATIONS_CHANGED,
  orphanedSecrets,
  readStorageKey,
  removeOrphanedSecrets,
  removeSecretsOf,
  storageKeys,
  subscribeStorageKey,
  withStorageLock,
} from "../storage";
import { SETTINGS_SAVED, dispatchWindowEvent } from "../support/events";
import { REJECTIONS, refuse } from "../platform/commands";

export interface AuthorizationIdentity {
  username: string;
  method: string;
  keyPath: string;
}

export interface AuthorizationSource {
  id: string;
  identity: CredentialIdentity;
}

export function readAuthorizations(): AuthorizationLibrary {
  return parseAuthorizationLibrary(readStorageKey(storageKeys.authorizations));
}

export function subscribeAuthorizations(callback: () => void): () => void {
  return subscribeStorageKey(storageKeys.authorizations, AUTHORIZATIONS_CHANGED, callback);
}

export function authorizationIdentity(
  authorization: Pick<AuthorizationRecord, "username" | "authentication" | "keyPath">,
): AuthorizationIdentity {
  return { username: authorization.username, method: authorization.authentication, keyPath: authorization.keyPath };
}

export async function authorizationStatus(
  id: string,
  authorization: Pick<AuthorizationRecord, "username" | "authentication" | "keyPath">,
): Promise<SecretStatus> {
  if (!isInsideShell()) return { password: false, passphrase: false, sudoPassword: false };
  const answer: Partial<SecretStatus> =
    (await invoke("authorization_status", { id, identity: authorizationIdentity(authorization) })) ?? {};
  return { password: answer.password === true, passphrase: answer.passphrase === true, sudoPassword: answer.sudoPassword === true };
}

// A server bound to an authorization logs in with the authorization's user, method and key.
export function resolveAuthorization<T extends ConnectionSettings>(
  server: T,
  authorizations?: ReadonlyMap<string, AuthorizationRecord>,
): T {
  if (!server.authorizationId) return server;
  const authorization = authorizations
    ? authorizations.get(server.authorizationId)
    : readAuthorizations().authorizations.find((entry) => entry.id === server.authorizationId);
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

const deleteRecord = (id: string): Promise<unknown> => invoke("authorization_delete", { id });

// Vault records of authorizations that left the library go only once the library
// without them is stored, so a failed write keeps every secret it still names.
// What fails is left to a later start.
async function forgetRemoved(before: AuthorizationLibrary, after: AuthorizationLibrary): Promise<void> {
  if (!isInsideShell()) return;
  const kept = new Set(after.authorizations.map((entry) => entry.id));
  const removed = before.authorizations.filter((entry) => !kept.has(entry.id)).map((entry) => entry.id);
  await removeSecretsOf("authorizations", removed, deleteRecord);
}

// Removes the vault records that an earlier deletion had to leave behind.
export async function removeOrphanedAuthorizationSecrets(): Promise<void> {
  if (!isInsideShell() || orphanedSecrets("authorizations").length === 0) return;
  await withStorageLock(storageKeys.authorizations, () =>
    removeOrphanedSecrets(
      "authorizations",
      new Set(readAuthorizations().authorizations.map((entry) => entry.id)),
      deleteRecord,
    ),
  );
}

export function changeAuthorizations(
  action: LibraryAction,
  secrets?: Partial<Pick<Secrets, "password" | "passphrase">>,
  source?: AuthorizationSource | null,
): Promise<AuthorizationLibrary> {
  return withStorageLock(storageKeys.authorizations, async () => {
    const current = readAuthorizations();
    const next = applyAuthorizationAction(current, action);
    if (action.type === "save-authorization") {
      if (!isInsideShell()) refuse(REJECTIONS.credentialUnavailable);
      const sent = { password: secrets?.password ?? "", passphrase: secrets?.passphrase ?? "", sudoPassword: "" };
      try {
        await invoke("authorization_save", {
          id: action.item.id,
          identity: authorizationIdentity(action.item),
          secrets: sent,
          source: source ?? null,
        });
      } finally {
        sent.password = sent.passphrase = "";
      }
    }
    localStorage.setItem(storageKeys.authorizations, JSON.stringify(next));
    dispatchWindowEvent(SETTINGS_SAVED);
    dispatchWindowEvent(AUTHORIZATIONS_CHANGED);
    await forgetRemoved(current, next);
    return next;
  });
}
