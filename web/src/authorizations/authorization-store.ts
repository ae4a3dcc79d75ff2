// The authorization library under its storage key, in local storage, kept in step with
// the authorizations' vault records. This module is the only writer of the key; each
// step runs inside the key's lock.
import { invoke, isInsideShell } from "../platform";
import type { AuthorizationLibrary, AuthorizationRecord, ConnectionSettings, LibraryAction, SecretStatus, Secrets } from "../library";
import { AUTHORIZATIONS_CHANGED, storageKeys, subscribeStorageKey, withStorageLock } from "../storage";
import { localStore } from "../storage/local-store";
import { SETTINGS_SAVED, dispatchWindowEvent } from "../support/events";
import {
  authorizationIdentity,
  changeAuthorizationsIn,
  hasOrphanedAuthorizationSecrets,
  readAuthorizationsIn,
  removeOrphanedAuthorizationSecretsIn,
  resolveAuthorizationWith,
  type AuthorizationSource,
  type AuthorizationStoreHost,
} from "./core/authorization-library-store";

export { authorizationIdentity };
export type { AuthorizationIdentity, AuthorizationSource } from "./core/authorization-library-store";

const host: AuthorizationStoreHost = {
  store: localStore,
  written: () => {
    dispatchWindowEvent(SETTINGS_SAVED);
    dispatchWindowEvent(AUTHORIZATIONS_CHANGED);
  },
  insideShell: isInsideShell,
  saveRecord: (id, identity, secrets, source) => invoke("authorization_save", { id, identity, secrets, source }),
  deleteRecord: (id) => invoke("authorization_delete", { id }),
};

export function readAuthorizations(): AuthorizationLibrary {
  return readAuthorizationsIn(localStore);
}

export function subscribeAuthorizations(callback: () => void): () => void {
  return subscribeStorageKey(storageKeys.authorizations, AUTHORIZATIONS_CHANGED, callback);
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

// A server bound to an authorization logs in with the authorization's user, method and key;
// without `authorizations` they are read from the stored library.
export function resolveAuthorization<T extends ConnectionSettings>(
  server: T,
  authorizations?: ReadonlyMap<string, AuthorizationRecord>,
): T {
  return resolveAuthorizationWith(server, (id) =>
    authorizations ? authorizations.get(id) : readAuthorizations().authorizations.find((entry) => entry.id === id),
  );
}

export async function removeOrphanedAuthorizationSecrets(): Promise<void> {
  if (!isInsideShell() || !hasOrphanedAuthorizationSecrets(localStore)) return;
  await withStorageLock(storageKeys.authorizations, () => removeOrphanedAuthorizationSecretsIn(host));
}

export function changeAuthorizations(
  action: LibraryAction,
  secrets?: Partial<Pick<Secrets, "password" | "passphrase">>,
  source?: AuthorizationSource | null,
): Promise<AuthorizationLibrary> {
  return withStorageLock(storageKeys.authorizations, () => changeAuthorizationsIn(host, action, secrets, source));
}
