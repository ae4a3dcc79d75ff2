// The backup-data document of this window's stored data.
import { localStore } from "../storage/local-store";
import { assembleBackupData as assembleFrom, parseBackupData, type BackupData } from "./core/backup-document";

export { backupDataTooLarge, parseBackupData, validateBackupData, type BackupData } from "./core/backup-document";

// The document of the current storage, valid in every rule but not yet measured.
export function assembleBackupData(): BackupData {
  return assembleFrom(localStore);
}

export function captureBackupData(): BackupData {
  return parseBackupData(JSON.stringify(assembleBackupData()));
}
