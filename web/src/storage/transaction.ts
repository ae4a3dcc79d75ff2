// Reads and writes of the storage keys, and the change notices that follow a write.
import { SETTINGS_SAVED, dispatchWindowEvent } from "../support/events";
import { withAllStorageLocks, withStorageLock } from "./locks";
import { writeAllOrNone, type StorageWrite } from "./core/key-writes";
import type { StorageKey } from "./core/storage-keys";
import { localStore } from "./local-store";

export type { StorageWrite };

export function readStorageKey(key: StorageKey): string | null {
  return localStorage.getItem(key);
}

// The write step of a storage transaction; the caller holds all storage locks.
export function writeStorageKeys(pairs: readonly StorageWrite[]): void {
  writeAllOrNone(localStore, pairs, (key, restoreError) => console.error("Unable to restore a stored value", key, restoreError));
  // The browser tells only the other windows; this window learns it the same way.
  for (const [key, text] of pairs) window.dispatchEvent(new StorageEvent("storage", { key, newValue: text }));
  dispatchWindowEvent(SETTINGS_SAVED);
}

// A storage transaction: several keys written as one under all storage locks.
export function storageTransaction(pairs: readonly StorageWrite[]): Promise<void> {
  return withAllStorageLocks(() => writeStorageKeys(pairs));
}

// The single-key write: under the key's own lock it reads the current text afresh,
// lets `change` compute (and validate) the new text, writes it and tells this window.
export function updateStorageKey(
  key: StorageKey,
  change: (current: string | null) => string | Promise<string>,
  storeEvent?: string,
): Promise<string> {
  return withStorageLock(key, async () => {
    const next = await change(localStorage.getItem(key));
    localStorage.setItem(key, next);
    dispatchWindowEvent(SETTINGS_SAVED);
    if (storeEvent) dispatchWindowEvent(storeEvent);
    return next;
  });
}

// Calls back after this window's own writes (by the store's event) and after writes
// in other windows (a "storage" event of that key, or of every key when cleared).
export function subscribeStorageKey(key: StorageKey, storeEvent: string, callback: () => void): () => void {
  const onStorage = (event: StorageEvent): void => {
    if (event.key === null || event.key === key) callback();
  };
  const onStoreEvent = (): void => callback();
  window.addEventListener(storeEvent, onStoreEvent);
  window.addEventListener("storage", onStorage);
  return () => {
    window.removeEventListener(storeEvent, onStoreEvent);
    window.removeEventListener("storage", onStorage);
  };
}
