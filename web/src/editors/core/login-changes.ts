// How the server page's draft follows the user's changes to the login and start-up
// options, with what each change leaves for the page to clear; needs no elements.
import type { TranslationKey } from "../../i18n/core/catalogue";
import type { AuthorizationRecord } from "../../library/core/records";
import { loginUsesPassword, type SaveMode } from "./server-editor-state";

// A method other than a saved login drops the chosen login and its key.
export function chooseMethod(draft: Record<string, string>, method: string): void {
  draft.authentication = method;
  if (method === "saved") return;
  delete draft.authorizationId;
  draft.keyPath = "";
}

// Once the login is settled, sudo takes the login's password whenever it has one.
export function sudoFollowsLogin(draft: Record<string, string>, chosen: AuthorizationRecord | undefined): void {
  draft.sudoUseLoginPassword = loginUsesPassword(draft, chosen) ? "true" : "false";
}

export function chooseSavedLogin(
  draft: Record<string, string>,
  id: string,
  find: (draft: Record<string, string>) => AuthorizationRecord | undefined,
): void {
  draft.authorizationId = id;
  draft.sudoUseLoginPassword = find(draft)?.authentication === "password" ? "true" : "false";
}

// A saved login brings its key; sudo has no login password to take from a key login.
// Answers the user name the page shows, as it comes from the saved login.
export function adoptSavedLogin(draft: Record<string, string>, chosen: AuthorizationRecord): string {
  draft.keyPath = chosen.keyPath;
  if (chosen.authentication !== "password") draft.sudoUseLoginPassword = "false";
  return chosen.username;
}

// The login just saved to the authorizations becomes the server's saved login.
export function useSavedLogin(draft: Record<string, string>, id: string): void {
  draft.authorizationId = id;
  draft.authentication = "saved";
}

// Answers whether the typed sudo password goes: it does once sudo is off.
export function setElevate(draft: Record<string, string>, elevate: boolean): boolean {
  draft.elevateToRoot = String(elevate);
  return !elevate;
}

export function setSeparateSudoPassword(draft: Record<string, string>, separate: boolean): void {
  draft.sudoUseLoginPassword = String(!separate);
}

export function setTunnel(draft: Record<string, string>, enabled: boolean): void {
  draft.vpnEnabled = String(enabled);
}

export function tunnelEnabled(draft: Record<string, string>): boolean {
  return draft.vpnEnabled === "true";
}

// What keeps a login from being saved to the authorizations before it is built.
export type LoginSaveFault = "name-blank" | "username-blank" | "username-invalid";

// The user name's own check runs once the name is there, whatever else it finds.
export function loginSaveFault(name: string, username: string, usernameValid: () => boolean): LoginSaveFault | undefined {
  if (name.trim() === "") return "name-blank";
  const valid = usernameValid();
  if (username.trim() === "") return "username-blank";
  if (!valid) return "username-invalid";
  return undefined;
}

// A key login saved from the page needs the key the server had.
export function lacksKey(record: AuthorizationRecord): boolean {
  return record.authentication === "key" && record.keyPath === "";
}

// The folder offered for the login saved from the page: the chosen one while it exists.
export function folderChoice(folders: ReadonlyArray<{ id: string }>, chosen: string): string {
  return folders.some((folder) => folder.id === chosen) ? chosen : "";
}

// The save errors that are about the connection the fields describe.
export function isConnectionFault(key: TranslationKey | undefined): boolean {
  return key === "invalidServerConnection" || key === "authorizationMissing";
}

// A connection without saving goes ahead over a library that cannot be read for a new
// server, and over a folder list that cannot be read for any.
export function saveAllowances(mode: SaveMode, isNew: boolean): { allowStorageError: boolean; allowFolderError: boolean } {
  return { allowStorageError: mode === "connect" && isNew, allowFolderError: mode === "connect" };
}
