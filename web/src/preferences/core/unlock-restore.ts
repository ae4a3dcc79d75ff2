// Makes the store hold the data to use before the page counts as unlocked: a restore
// waiting in the vault is applied, and missing or unreadable data is rebuilt from the
// newest automatic checkpoint. The page runs it under all storage locks.
import type { KeyValueStore } from "../../storage/core/key-value";
import type { StorageWrite } from "../../storage/core/key-writes";
import { STORAGE_KEYS_IN_TABLE_ORDER, storageKeys, type StorageKey } from "../../storage/core/storage-keys";
import { assembleBackupData, backupDataTooLarge, backupDataWrites, parseBackupData, type BackupData } from "./backup-document";
import { exceedsDocumentLimit } from "./document-text";
import { REJECTIONS, refuse } from "../../platform/commands";

export interface UnlockRestoreOutcome {
  // The stored libraries are valid but larger than one backup-data document may
  // be: no automatic copy or backup can be written until they shrink.
  checkpointTooLarge: boolean;
}

// The back end's restore slot and its checkpoints.
export interface RestoreBackEnd {
  pending(): Promise<string | null>;
  recover(request: { invalid: boolean; missing: StorageKey[]; damaged: string }): Promise<boolean>;
  finish(): Promise<unknown>;
}

export interface RestoreHost {
  store: KeyValueStore;
  backEnd: RestoreBackEnd;
  // All of them or none, with the page told of each.
  write(pairs: readonly StorageWrite[]): void;
  warn(text: string): void;
}

const LIBRARY_KEYS: readonly StorageKey[] = [storageKeys.servers, storageKeys.commands, storageKeys.authorizations];

// A library of a later version is not ours to replace.
export function checkSupportedVersions(raw: ReadonlyMap<StorageKey, string | null>): void {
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

function assembled(store: KeyValueStore): BackupData | undefined {
  try {
    return assembleBackupData(store);
  } catch {
    return undefined;
  }
}

// Asks for recovery when stored data is missing or invalid. Answers whether a
// restore now waits, and whether valid data is too large for a checkpoint.
async function recoverIfNeeded(host: RestoreHost): Promise<{ pending: boolean; tooLarge: boolean }> {
  const raw = new Map(STORAGE_KEYS_IN_TABLE_ORDER.map((key) => [key, host.store.getItem(key)] as const));
  checkSupportedVersions(raw);
  const document = assembled(host.store);
  const invalid = document === undefined;
  const tooLarge = document !== undefined && backupDataTooLarge(document);
  const missing = STORAGE_KEYS_IN_TABLE_ORDER.filter((key) => raw.get(key) === null);
  if (!invalid && missing.length === 0) return { pending: false, tooLarge };

  const damaged = JSON.stringify(Object.fromEntries(raw));
  if (exceedsDocumentLimit(damaged)) {
    // The back end cannot set aside what it would replace, so recovery could only
    // lose data; storage stays in use as it is and the readers report what is wrong.
    host.warn("Stored data is too large to be handed over for recovery; it is kept as it is.");
    return { pending: false, tooLarge: tooLarge || invalid };
  }
  const recovered = await host.backEnd.recover({ invalid, missing, damaged });
  return { pending: recovered === true, tooLarge: recovered === true ? false : tooLarge };
}

export async function restoreStorage(host: RestoreHost): Promise<UnlockRestoreOutcome> {
  let text = await host.backEnd.pending();
  if (text === null) {
    const { pending, tooLarge } = await recoverIfNeeded(host);
    if (!pending) return { checkpointTooLarge: tooLarge };
    text = await host.backEnd.pending();
    if (text === null) refuse(REJECTIONS.backupRecoveryFailed);
  }
  host.write(backupDataWrites(parseBackupData(text)));
  await host.backEnd.finish();
  return { checkpointTooLarge: false };
}
