// Makes local storage hold the data to use before the page counts as unlocked: a
// restore waiting in the vault is applied, and missing or unreadable data is
// rebuilt from the newest automatic checkpoint.
import { invoke, isInsideShell } from "../platform";
import { withAllStorageLocks } from "../storage/locks";
import { STORAGE_KEYS_IN_TABLE_ORDER, storageKeys, type StorageKey } from "../storage/core/storage-keys";
import { writeStorageKeys } from "../storage/transaction";
import { assembleBackupData, backupDataTooLarge, parseBackupData, type BackupData } from "./backup-data";
import { exceedsDocumentLimit } from "./core/document-text";
import { REJECTIONS, refuse } from "../platform/commands";

export interface UnlockRestoreOutcome {
  // The stored libraries are valid but larger than one backup-data document may
  // be: no automatic copy or backup can be written until they shrink.
  checkpointTooLarge: boolean;
}

const LIBRARY_KEYS: readonly StorageKey[] = [storageKeys.servers, storageKeys.commands, storageKeys.authorizations];

function checkSupportedVersions(raw: ReadonlyMap<StorageKey, string | null>): void {
  for (const key of LIBRARY_KEYS) {
    const text = raw.get(key);
    if (text === null || text === undefined) continue;
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      continue; // unreadable text is judged with the rest below
    }
    if (typeof value !== "object" || value === null) continue;
    const version = (value as { version?: unknown }).version;
    if (typeof version === "number" && version !== 1) refuse(REJECTIONS.backupUnsupported);
  }
}

function assembled(): BackupData | undefined {
  try {
    return assembleBackupData();
  } catch {
    return undefined;
  }
}

function applyDocument(document: BackupData): void {
  writeStorageKeys([
    [storageKeys.language, document.preferences.language],
    [storageKeys.terminal, JSON.stringify(document.preferences.terminal)],
    [storageKeys.layout, JSON.stringify(document.preferences.layout)],
    [storageKeys.servers, JSON.stringify(document.servers)],
    [storageKeys.commands, JSON.stringify(document.commands)],
    [storageKeys.authorizations, JSON.stringify(document.authorizations)],
  ]);
}

// Asks for recovery when stored data is missing or invalid. Answers whether a
// restore now waits, and whether valid data is too large for a checkpoint.
async function recoverIfNeeded(): Promise<{ pending: boolean; tooLarge: boolean }> {
  const raw = new Map(STORAGE_KEYS_IN_TABLE_ORDER.map((key) => [key, localStorage.getItem(key)] as const));
  checkSupportedVersions(raw);
  const document = assembled();
  const invalid = document === undefined;
  const tooLarge = document !== undefined && backupDataTooLarge(document);
  const missing = STORAGE_KEYS_IN_TABLE_ORDER.filter((key) => raw.get(key) === null);
  if (!invalid && missing.length === 0) return { pending: false, tooLarge };

  const damaged = JSON.stringify(Object.fromEntries(raw));
  if (exceedsDocumentLimit(damaged)) {
    // The back end cannot set aside what it would replace, so recovery could only
    // lose data; storage stays in use as it is and the readers report what is wrong.
    console.warn("Stored data is too large to be handed over for recovery; it is kept as it is.");
    return { pending: false, tooLarge: tooLarge || invalid };
  }
  const recovered = await invoke("automatic_backup_recover", { invalid, missing, damaged });
  return { pending: recovered === true, tooLarge: recovered === true ? false : tooLarge };
}

export async function restoreAtUnlock(): Promise<UnlockRestoreOutcome> {
  if (!isInsideShell()) return { checkpointTooLarge: false };
  return withAllStorageLocks(async () => {
    let text = await invoke("backup_pending");
    if (text === null) {
      const { pending, tooLarge } = await recoverIfNeeded();
      if (!pending) return { checkpointTooLarge: tooLarge };
      text = await invoke("backup_pending");
      if (text === null) refuse(REJECTIONS.backupRecoveryFailed);
    }
    applyDocument(parseBackupData(text));
    await invoke("backup_finish");
    return { checkpointTooLarge: false };
  });
}
