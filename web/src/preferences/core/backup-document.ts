// The backup-data document "kestrovan.backup-data": all the front end keeps, as the
// front-end part of automatic checkpoints and protected backups.
import type { AuthorizationLibrary, CommandLibrary, ServerLibrary } from "../../library/core/records";
import { isPlainObject, onlyKeys } from "../../library/core/text-rules";
import {
  parseAuthorizationLibrary,
  parseCommandLibrary,
  parseServerLibrary,
  validateAuthorizationLibrary,
  validateCommandLibrary,
  validateServerLibrary,
} from "../../library/core/validation";
import type { KeyValueStore } from "../../storage/core/key-value";
import type { StorageWrite } from "../../storage/core/key-writes";
import { storageKeys } from "../../storage/core/storage-keys";
import { exceedsDocumentLimit, readDocumentText } from "./document-text";
import { validatePreferences, type PreferencesRecord } from "./preferences-record";
import { storedPreferences } from "./stored-preferences";
import { REJECTIONS, refuse } from "../../platform/commands";

export const BACKUP_DATA_FORMAT = "kestrovan.backup-data";

export interface BackupData {
  format: typeof BACKUP_DATA_FORMAT;
  version: 1;
  preferences: PreferencesRecord;
  commands: CommandLibrary;
  servers: ServerLibrary;
  authorizations: AuthorizationLibrary;
}

const MEMBERS = ["format", "version", "preferences", "commands", "servers", "authorizations"];

function checkStrictCommands(library: CommandLibrary): void {
  const strict =
    onlyKeys(library, ["version", "folders", "commands"]) &&
    library.folders.every((folder) => onlyKeys(folder, ["id", "name", "serverId", "serverFolderId"])) &&
    library.commands.every((command) => onlyKeys(command, ["id", "name", "command", "description", "folderId"]));
  if (!strict) refuse(REJECTIONS.invalidBackup);
}

// Every rule of the document but its size.
export function validateBackupData(value: unknown): BackupData {
  if (!isPlainObject(value) || !onlyKeys(value, MEMBERS)) refuse(REJECTIONS.invalidBackup);
  if (value.format !== BACKUP_DATA_FORMAT || value.version !== 1) refuse(REJECTIONS.invalidBackup);
  const commands = validateCommandLibrary(value.commands);
  checkStrictCommands(commands);
  const preferences = validatePreferences(value.preferences);
  const servers = validateServerLibrary(value.servers);
  const authorizations = validateAuthorizationLibrary(value.authorizations);
  return { format: BACKUP_DATA_FORMAT, version: 1, preferences, commands, servers, authorizations };
}

export function parseBackupData(text: string): BackupData {
  return validateBackupData(readDocumentText(text));
}

// The document of what the store holds, valid in every rule but not yet measured.
export function assembleBackupData(store: KeyValueStore): BackupData {
  return validateBackupData({
    format: BACKUP_DATA_FORMAT,
    version: 1,
    preferences: storedPreferences(store),
    commands: parseCommandLibrary(store.getItem(storageKeys.commands)),
    servers: parseServerLibrary(store.getItem(storageKeys.servers)),
    authorizations: parseAuthorizationLibrary(store.getItem(storageKeys.authorizations)),
  });
}

// Whether the valid data of the store is too large for one document, so that no
// checkpoint or backup can carry it.
export function backupDataTooLarge(document: BackupData): boolean {
  return exceedsDocumentLimit(JSON.stringify(document));
}

// The writes that put a document's data in place of every stored key.
export function backupDataWrites(document: BackupData): StorageWrite[] {
  return [
    [storageKeys.language, document.preferences.language],
    [storageKeys.terminal, JSON.stringify(document.preferences.terminal)],
    [storageKeys.layout, JSON.stringify(document.preferences.layout)],
    [storageKeys.servers, JSON.stringify(document.servers)],
    [storageKeys.commands, JSON.stringify(document.commands)],
    [storageKeys.authorizations, JSON.stringify(document.authorizations)],
  ];
}
