// The validators that every read and every write of a library passes. Any broken
// rule gives one code; callers never learn which rule failed.
import {
  CONNECTION_FIELDS,
  DEFAULT_TERMINAL_PREFERENCES,
  TERMINAL_FONTS,
  emptyAuthorizationLibrary,
  emptyCommandLibrary,
  emptyServerLibrary,
  type AuthorizationLibrary,
  type CommandLibrary,
  type ConnectionSettings,
  type ServerLibrary,
  type TerminalPreferences,
} from "./records";
import {
  hasControl,
  hasControlExceptTabAndLineFeed,
  hasNul,
  isBlank,
  isName,
  isPlainObject,
  isText,
  isUuid,
  onlyKeys,
} from "./text-rules";
import { REJECTIONS, refuse } from "../../platform/commands";

const INVALID = REJECTIONS.invalidLibrary;

const SERVER_LIBRARY_KEYS = ["version", "folders", "servers"];
const AUTHORIZATION_LIBRARY_KEYS = ["version", "folders", "authorizations"];
const FOLDER_KEYS = ["id", "name"];
const SERVER_REQUIRED = ["id", "name", "host", "port", "username", "authentication", "keyPath", "description", "folderId"];
const SERVER_KEYS = [...SERVER_REQUIRED, ...CONNECTION_FIELDS.slice(6)];
const AUTHORIZATION_KEYS = ["id", "name", "folderId", "username", "authentication", "keyPath"];

function isItemId(value: unknown): value is string {
  return isText(value, 128) && value.length >= 1 && !isBlank(value) && !hasNul(value);
}

function isHost(value: unknown): boolean {
  return isText(value, 253) && value.length >= 1 && !isBlank(value) && !/[\s/\\@\u0000-\u001f\u007f]/.test(value);
}

// The rules the server record and the connection settings of a tab share.
function connectionFieldsValid(value: Record<string, unknown>): boolean {
  const { name, port, username, authentication, keyPath } = value;
  if (!isText(name, 120) || hasControl(name)) return false;
  if (!isHost(value.host)) return false;
  if (typeof port !== "number" || !Number.isInteger(port) || port < 1 || port > 65535) return false;
  if (!isName(username, 256)) return false;
  if (authentication !== "password" && authentication !== "key") return false;
  if (!isText(keyPath, 4096) || hasNul(keyPath)) return false;
  if ("workingDirectory" in value && !(isText(value.workingDirectory, 4096) && !hasControl(value.workingDirectory))) {
    return false;
  }
  if (
    "startupCommand" in value &&
    !(isText(value.startupCommand, 16384) && !hasControlExceptTabAndLineFeed(value.startupCommand))
  ) {
    return false;
  }
  if ("elevateToRoot" in value && typeof value.elevateToRoot !== "boolean") return false;
  if ("sudoUseLoginPassword" in value) {
    if (typeof value.sudoUseLoginPassword !== "boolean") return false;
    if (value.sudoUseLoginPassword && authentication !== "password") return false;
  }
  if ("wireguardProfileId" in value && !isUuid(value.wireguardProfileId)) return false;
  if ("authorizationId" in value && !isUuid(value.authorizationId)) return false;
  return true;
}

// Folder ids and item ids of one library share one id space.
class IdSpace {
  private readonly ids = new Set<string>();
  readonly folders = new Set<string>();

  claim(id: string, folder = false): void {
    if (this.ids.has(id)) refuse(INVALID);
    this.ids.add(id);
    if (folder) this.folders.add(id);
  }

  checkFolderReference(folderId: unknown): void {
    if (folderId === null) return;
    if (typeof folderId !== "string" || !this.folders.has(folderId)) refuse(INVALID);
  }
}

function libraryShape(value: unknown, itemsKey: string, exactKeys?: readonly string[]): Record<string, unknown> {
  if (!isPlainObject(value)) refuse(INVALID);
  if (value.version !== 1 || !Array.isArray(value.folders) || !Array.isArray(value[itemsKey])) refuse(INVALID);
  if (exactKeys && !onlyKeys(value, exactKeys)) refuse(INVALID);
  return value;
}

export function validateServerLibrary(value: unknown): ServerLibrary {
  const library = libraryShape(value, "servers", SERVER_LIBRARY_KEYS);
  const ids = new IdSpace();
  for (const folder of library.folders as unknown[]) {
    if (!isPlainObject(folder) || !onlyKeys(folder, FOLDER_KEYS)) refuse(INVALID);
    if (!isItemId(folder.id) || !isName(folder.name, 120)) refuse(INVALID);
    ids.claim(folder.id, true);
  }
  for (const server of library.servers as unknown[]) {
    if (!isPlainObject(server) || !onlyKeys(server, SERVER_KEYS)) refuse(INVALID);
    if (SERVER_REQUIRED.some((key) => !(key in server))) refuse(INVALID);
    if (!isItemId(server.id) || !connectionFieldsValid(server)) refuse(INVALID);
    if (!isText(server.description, 2000) || hasNul(server.description)) refuse(INVALID);
    ids.claim(server.id);
    ids.checkFolderReference(server.folderId);
  }
  return library as unknown as ServerLibrary;
}

function isBinding(value: unknown): boolean {
  return isText(value, 128) && !isBlank(value) && !hasControl(value);
}

export function validateCommandLibrary(value: unknown): CommandLibrary {
  const library = libraryShape(value, "commands");
  const ids = new IdSpace();
  for (const folder of library.folders as unknown[]) {
    if (!isPlainObject(folder)) refuse(INVALID);
    if (typeof folder.id !== "string" || folder.id === "") refuse(INVALID);
    if (!isText(folder.name, 120) || isBlank(folder.name)) refuse(INVALID);
    if ("serverId" in folder && !isBinding(folder.serverId)) refuse(INVALID);
    if ("serverFolderId" in folder && !isBinding(folder.serverFolderId)) refuse(INVALID);
    if ("serverId" in folder && "serverFolderId" in folder) refuse(INVALID);
    ids.claim(folder.id, true);
  }
  for (const command of library.commands as unknown[]) {
    if (!isPlainObject(command)) refuse(INVALID);
    if (typeof command.id !== "string" || command.id === "") refuse(INVALID);
    if (!isText(command.name, 120)) refuse(INVALID);
    if (!isText(command.command, 65536) || isBlank(command.command) || hasNul(command.command)) refuse(INVALID);
    if (!isText(command.description, 2000)) refuse(INVALID);
    if (!("folderId" in command)) refuse(INVALID);
    ids.claim(command.id);
    ids.checkFolderReference(command.folderId);
  }
  return library as unknown as CommandLibrary;
}

export function validateAuthorizationLibrary(value: unknown): AuthorizationLibrary {
  const library = libraryShape(value, "authorizations", AUTHORIZATION_LIBRARY_KEYS);
  const ids = new IdSpace();
  for (const folder of library.folders as unknown[]) {
    if (!isPlainObject(folder) || !onlyKeys(folder, FOLDER_KEYS)) refuse(INVALID);
    if (!isName(folder.id, 128) || !isName(folder.name, 120)) refuse(INVALID);
    ids.claim(folder.id, true);
  }
  for (const item of library.authorizations as unknown[]) {
    if (!isPlainObject(item) || !onlyKeys(item, AUTHORIZATION_KEYS)) refuse(INVALID);
    if (AUTHORIZATION_KEYS.some((key) => !(key in item))) refuse(INVALID);
    if (!isUuid(item.id) || !isName(item.name, 120) || !isName(item.username, 256)) refuse(INVALID);
    if (item.authentication !== "password" && item.authentication !== "key") refuse(INVALID);
    if (!isText(item.keyPath, 4096) || hasControl(item.keyPath)) refuse(INVALID);
    if (item.authentication === "key" && item.keyPath === "") refuse(INVALID);
    ids.claim(item.id);
    ids.checkFolderReference(item.folderId);
  }
  return library as unknown as AuthorizationLibrary;
}

// Text that is not JSON fails with the JSON reader's own error.
export function parseServerLibrary(text: string | null): ServerLibrary {
  return text === null ? emptyServerLibrary() : validateServerLibrary(JSON.parse(text));
}

export function parseCommandLibrary(text: string | null): CommandLibrary {
  return text === null ? emptyCommandLibrary() : validateCommandLibrary(JSON.parse(text));
}

export function parseAuthorizationLibrary(text: string | null): AuthorizationLibrary {
  return text === null ? emptyAuthorizationLibrary() : validateAuthorizationLibrary(JSON.parse(text));
}

export function validateTerminalPreferences(value: unknown): TerminalPreferences {
  if (!isPlainObject(value) || !onlyKeys(value, ["font", "fontSize"])) refuse(REJECTIONS.terminalPreferences);
  const { font, fontSize } = value;
  if (!(TERMINAL_FONTS as readonly unknown[]).includes(font)) refuse(REJECTIONS.terminalPreferences);
  if (typeof fontSize !== "number" || !Number.isInteger(fontSize) || fontSize < 8 || fontSize > 40) {
    refuse(REJECTIONS.terminalPreferences);
  }
  return { font: font as TerminalPreferences["font"], fontSize };
}

export function parseTerminalPreferences(text: string | null): TerminalPreferences {
  return text === null ? { ...DEFAULT_TERMINAL_PREFERENCES } : validateTerminalPreferences(JSON.parse(text));
}

export function validateConnection(value: unknown): ConnectionSettings {
  if (!isPlainObject(value) || !onlyKeys(value, CONNECTION_FIELDS)) refuse(REJECTIONS.invalidConnection);
  if (CONNECTION_FIELDS.slice(0, 6).some((key) => !(key in value))) refuse(REJECTIONS.invalidConnection);
  if (!connectionFieldsValid(value)) refuse(REJECTIONS.invalidConnection);
  return { ...value } as unknown as ConnectionSettings;
}
