// What the other regions of the page use of the preferences and backup-data documents.
export { DOCUMENT_BYTE_LIMIT } from "./document-text";
export { readPreferences, validatePreferences, type PreferencesRecord } from "./preferences-record";
export { applyPreferences, parsePreferencesFile, serializePreferencesFile } from "./preferences-file";
export { backupDataTooLarge, captureBackupData, parseBackupData, type BackupData } from "./backup-data";
export { restoreAtUnlock, type UnlockRestoreOutcome } from "./restore-at-unlock";
