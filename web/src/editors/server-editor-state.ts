// Small rules of the server page that need no elements: the draft defaults and
// the connection settings and secrets a save or connection is made of.
import type { AuthorizationRecord, ConnectionSettings } from "../library";
import { validateConnection } from "../library";
import type { EditorState } from "../tabs/tab-record";
import type { TypedSecrets } from "../tabs/tab-manager-types";

export type SaveMode = "save" | "save-connect" | "connect";

export function serverDraftDefaults(draft: Record<string, string>, editor: EditorState): void {
  if (!draft.port) draft.port = "22";
  if (!draft.authentication) draft.authentication = "password";
  if (!("sudoUseLoginPassword" in draft)) {
    draft.sudoUseLoginPassword = editor.create && draft.authentication === "password" ? "true" : "false";
  }
  if (!("vpnEnabled" in draft)) draft.vpnEnabled = draft.wireguardProfileId ? "true" : "false";
  if (draft.authorizationId) draft.authentication = "saved";
}

// Step 1 and 2 of saving: the settings the server is saved or connected with.
export function connectionFromDraft(
  draft: Record<string, string>,
  authorizations: ReadonlyMap<string, AuthorizationRecord> | undefined,
): ConnectionSettings {
  const choice = draft.authentication;
  if (choice === "key") throw "authorization-missing";
  let authorization: AuthorizationRecord | undefined;
  if (choice === "saved") {
    authorization = draft.authorizationId ? authorizations?.get(draft.authorizationId) : undefined;
    if (!authorization) throw "authorization-missing";
  }
  const authentication = authorization?.authentication ?? (choice === "saved" || !choice ? "password" : choice);
  const settings: Record<string, unknown> = {
    name: (draft.name ?? "").trim(),
    host: (draft.host ?? "").trim(),
    port: Number(draft.port),
    username: authorization?.username ?? (draft.username ?? "").trim(),
    authentication,
    keyPath: authorization?.keyPath ?? "",
    workingDirectory: draft.workingDirectory ?? "",
    startupCommand: draft.startupCommand ?? "",
    elevateToRoot: draft.elevateToRoot === "true",
    sudoUseLoginPassword: authentication === "password" && draft.sudoUseLoginPassword === "true",
  };
  if (authorization) settings.authorizationId = authorization.id;
  if (draft.vpnEnabled === "true" && draft.wireguardProfileId) settings.wireguardProfileId = draft.wireguardProfileId;
  return validateConnection(settings);
}

// Step 3: the secrets record of one save or connection.
export function secretsFor(
  settings: ConnectionSettings,
  mode: SaveMode,
  serverId: string,
  isNew: boolean,
  password: string,
  sudoPassword: string,
): TypedSecrets & { password: string; passphrase: string; sudoPassword: string } {
  const own = !settings.authorizationId;
  const record: TypedSecrets & { password: string; passphrase: string; sudoPassword: string } = {
    remember: mode !== "connect",
    password: own && settings.authentication === "password" ? password : "",
    passphrase: own && settings.authentication === "key" ? password : "",
    sudoPassword: settings.elevateToRoot === true && settings.sudoUseLoginPassword !== true ? sudoPassword : "",
  };
  if (!(isNew && mode === "connect")) record.credentialId = serverId;
  return record;
}
