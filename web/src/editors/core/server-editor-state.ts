// Small rules of the server page that need no elements: the draft defaults, the
// connection settings, records and secrets a save or connection is made of, what the
// login and sudo parts of the page show for a draft, and how its choices are grouped.
import type { TranslationKey } from "../../i18n/core/catalogue";
import type { AuthorizationLibrary, AuthorizationRecord, ConnectionSettings, ServerRecord } from "../../library/core/records";
import type { SecretStatus } from "../../library/core/secret-types";
import { validateConnection } from "../../library/core/validation";
import type { EditorState } from "../../tabs/core/tab-record";
import type { TypedSecrets } from "../../tabs/core/typed-secrets";
import { REJECTIONS, refuse } from "../../platform/commands";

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
  if (choice === "key") refuse(REJECTIONS.authorizationMissing);
  let authorization: AuthorizationRecord | undefined;
  if (choice === "saved") {
    authorization = draft.authorizationId ? authorizations?.get(draft.authorizationId) : undefined;
    if (!authorization) refuse(REJECTIONS.authorizationMissing);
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

// What the sudo options show for the draft and the chosen authorization.
export interface SudoView {
  optionsHidden: boolean;
  elevate: boolean;
  separateHidden: boolean;
  separateChecked: boolean;
  passwordHidden: boolean;
  label: TranslationKey;
}

export function loginUsesPassword(draft: Record<string, string>, chosen: AuthorizationRecord | undefined): boolean {
  return draft.authentication === "password" || chosen?.authentication === "password";
}

export function sudoView(draft: Record<string, string>, chosen: AuthorizationRecord | undefined): SudoView {
  const usesPassword = loginUsesPassword(draft, chosen);
  const separate = draft.sudoUseLoginPassword !== "true";
  return {
    optionsHidden: draft.elevateToRoot !== "true",
    elevate: draft.elevateToRoot === "true",
    separateHidden: !usesPassword,
    separateChecked: separate,
    passwordHidden: usesPassword && !separate,
    label: usesPassword ? "sshSeparateSudoPassword" : "sshSudoPassword",
  };
}

// What the login row shows for the chosen method.
export interface AuthenticationView {
  saved: boolean;
  subFormHidden: boolean;
  withKey: boolean;
  passwordLabel: TranslationKey;
}

export function authenticationView(draft: Record<string, string>): AuthenticationView {
  const choice = draft.authentication;
  return {
    saved: choice === "saved",
    subFormHidden: choice !== "password",
    withKey: choice === "key",
    passwordLabel: choice === "key" ? "sshPassphrase" : "sshPassword",
  };
}

// The method choices: a key login of the server's own is shown, never offered.
export function authenticationChoices(
  draft: Record<string, string>,
): Array<{ value: string; label: TranslationKey; disabled: boolean }> {
  const choices = [{ value: "password", label: "authenticationPassword" as TranslationKey, disabled: false }];
  if (draft.authentication === "key") choices.push({ value: "key", label: "authenticationKey", disabled: true });
  choices.push({ value: "saved", label: "authenticationSaved", disabled: false });
  return choices;
}

// The placeholders promise a kept secret only while the form still describes the
// stored login; otherwise the login field names what it asks for.
export interface SecretPlaceholders {
  password: TranslationKey;
  sudoKept: boolean;
}

export function secretPlaceholders(
  draft: Record<string, string>,
  stored: ServerRecord | undefined,
  status: SecretStatus | undefined,
): SecretPlaceholders {
  const sameLogin =
    stored !== undefined &&
    status !== undefined &&
    draft.authentication !== "saved" &&
    (draft.host ?? "") === stored.host &&
    Number(draft.port) === stored.port &&
    (draft.username ?? "") === stored.username &&
    draft.authentication === stored.authentication &&
    (draft.keyPath ?? "") === stored.keyPath &&
    (draft.vpnEnabled === "true" ? (draft.wireguardProfileId ?? "") : "") === (stored.wireguardProfileId ?? "");
  const keptLogin = sameLogin && (status?.password === true || status?.passphrase === true);
  const asked: TranslationKey = draft.authentication === "key" ? "sshPassphrase" : "sshPassword";
  return {
    password: keptLogin ? "credentialSavedPlaceholder" : asked,
    sudoKept: sameLogin && status?.sudoPassword === true,
  };
}

// The saved login the draft has chosen, when the library holds it.
export function chosenAuthorization(
  draft: Record<string, string>,
  library: AuthorizationLibrary | undefined,
): AuthorizationRecord | undefined {
  if (draft.authentication !== "saved" || !draft.authorizationId) return undefined;
  return library?.authorizations.find((entry) => entry.id === draft.authorizationId);
}

// The server record a save stores for the draft's connection.
export function serverFromDraft(settings: ConnectionSettings, id: string, draft: Record<string, string>): ServerRecord {
  return { ...settings, id, description: draft.description ?? "", folderId: draft.folderId ? draft.folderId : null };
}

// The name offered for a login saved from the server page.
export function suggestedAuthorizationName(draft: Record<string, string>): string {
  return (draft.name ?? "").trim() || (draft.username ?? "").trim();
}

// The login the server page saves to the authorizations, with the secret typed for it.
export function authorizationFromDraft(
  draft: Record<string, string>,
  fields: { id: string; name: string; folderId: string; username: string },
  typed: string,
): { record: AuthorizationRecord; secrets: { password: string; passphrase: string } } {
  const method = draft.authentication === "key" ? "key" : "password";
  return {
    record: {
      id: fields.id,
      name: fields.name.trim(),
      folderId: fields.folderId ? fields.folderId : null,
      username: fields.username.trim(),
      authentication: method,
      keyPath: method === "key" ? (draft.keyPath ?? "") : "",
    },
    secrets: { password: method === "password" ? typed : "", passphrase: method === "key" ? typed : "" },
  };
}

// The server's own saved login goes with it to the new authorization only when both
// describe the same login.
export function sharesStoredLogin(stored: ServerRecord | undefined, record: AuthorizationRecord): stored is ServerRecord {
  return (
    stored !== undefined &&
    !stored.authorizationId &&
    stored.username === record.username &&
    stored.authentication === record.authentication &&
    stored.keyPath === record.keyPath
  );
}

export interface ChoiceGroup<T> {
  label: string;
  members: T[];
}

// Folder groups of choices: the group without folder first, empty groups left out.
export function choiceGroups<T extends { folderId: string | null }>(
  folders: ReadonlyArray<{ id: string; name: string }>,
  items: readonly T[],
  uncategorized: string,
): Array<ChoiceGroup<T>> {
  const groups: Array<[string | null, string]> = [[null, uncategorized], ...folders.map((f) => [f.id, f.name] as [string, string])];
  return groups.flatMap(([folderId, label]) => {
    const members = items.filter((item) => item.folderId === folderId);
    return members.length === 0 ? [] : [{ label, members }];
  });
}

// A chosen entry that is gone stays chosen, shown as missing.
export function isMissingChoice(items: ReadonlyArray<{ id: string }>, chosen: string): boolean {
  return chosen !== "" && !items.some((item) => item.id === chosen);
}
