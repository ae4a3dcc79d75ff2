// The backup-data document "kestrovan.backup-data": all the front end keeps, as the
// front-end part of automatic checkpoints and protected backups.
import type { AuthorizationLibrary, CommandLibrary, ServerLibrary } from "../library/core/records";
import { isPlainObject, onlyKeys } from "../library/core/text-rules";
import {
  parseAuthorizationLibrary,
  parseCommandLibrary,
  parseServerLibrary,
  validateAuthorizationLibrary,
  validateCommandLibrary,
  validateServerLibrary,
} from "../library/core/validation";
import { storageKeys } from "../storage/core/storage-keys";
import { readStorageKey } from "../storage/transaction";
import { exceedsDocumentLimit, readDocumentText } from "./core/document-text";
import { validatePreferences, type PreferencesRecord } from "./core/preferences-record";
import { readPreferences } from "./stored-preferences";
import { REJECTIONS, refuse } from "../platform/commands";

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

// The document of the current storage, valid in every rule but not yet measured.
export function assembleBackupData(): BackupData {
  return validateBackupData({
    format: BACKUP_DATA_FORMAT,
    version: 1,
    preferences: readPreferences(),
    commands: parseCommandLibrary(readStorageKey(storageKeys.commands)),
    servers: parseServerLibrary(readStorageKey(storageKeys.servers)),
    authorizations: parseAuthorizationLibrary(readStorageKey(storageKeys.authorizations)),
  });
}

export function captureBackupData(): BackupData {
  return parseBackupData(JSON.stringify(assembleBackupData()));
}

// Whether the valid data of the current storage is too large for one document, so
// that no checkpoint or backup can carry it.
export function backupDataTooLarge(document: BackupData): boolean {
  return exceedsDocumentLimit(JSON.stringify(document));
}
