// What the other regions of the page use of the preferences and backup-data documents.
export { DOCUMENT_BYTE_LIMIT } from "./core/document-text";
export { validatePreferences, type PreferencesRecord } from "./core/preferences-record";
export { readPreferences } from "./stored-preferences";
export { applyPreferences, parsePreferencesFile, serializePreferencesFile } from "./preferences-file";
export { backupDataTooLarge, captureBackupData, parseBackupData, type BackupData } from "./backup-data";
export { restoreAtUnlock, type UnlockRestoreOutcome } from "./restore-at-unlock";
