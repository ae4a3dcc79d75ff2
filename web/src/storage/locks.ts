// Web Locks around the storage keys. All windows of the page share them.
import { STORAGE_KEYS_SORTED, type StorageKey } from "./core/storage-keys";
import { REJECTIONS, refuse } from "../platform/commands";

function lockManager(): LockManager {
  const locks = typeof navigator === "undefined" ? undefined : navigator.locks;
  if (!locks) refuse(REJECTIONS.storageUnavailable);
  return locks;
}

export function hasWebLocks(): boolean {
  return typeof navigator !== "undefined" && navigator.locks !== undefined && navigator.locks !== null;
}

// Runs `work` while this window holds the exclusive lock of that name; the lock is
// released when the work settles, whatever the outcome.
export async function withLock<T>(name: string, work: () => T | Promise<T>): Promise<T> {
  const locks = lockManager();
  return (await locks.request(name, { mode: "exclusive" }, async () => work()));
}

export function withStorageLock<T>(key: StorageKey, work: () => T | Promise<T>): Promise<T> {
  return withLock(key, work);
}

// Takes all six storage locks one inside the other in ascending key order, the
// only place where several are held, so no two holders can wait in a cycle.
export async function withAllStorageLocks<T>(task: () => T | Promise<T>): Promise<T> {
  const locks = lockManager();
  const take = async (index: number): Promise<T> => {
    if (index === STORAGE_KEYS_SORTED.length) return task();
    return (await locks.request(STORAGE_KEYS_SORTED[index], { mode: "exclusive" }, () => take(index + 1)));
  };
  return take(0);
}
