// The write step of a storage transaction: either every pair is written or every key is
// back at its old text.
import type { KeyValueStore } from "./key-value";
import type { StorageKey } from "./storage-keys";

export type StorageWrite = readonly [key: StorageKey, text: string];

// A key that could not be put back is told to `restoreFailed`; the write's own error is
// thrown either way.
export function writeAllOrNone(
  store: KeyValueStore,
  pairs: readonly StorageWrite[],
  restoreFailed: (key: StorageKey, error: unknown) => void,
): void {
  const previous = pairs.map(([key]) => [key, store.getItem(key)] as const);
  try {
    for (const [key, text] of pairs) store.setItem(key, text);
  } catch (error) {
    for (const [key, text] of [...previous].reverse()) {
      try {
        if (text === null) store.removeItem(key);
        else store.setItem(key, text);
      } catch (restoreError) {
        restoreFailed(key, restoreError);
      }
    }
    throw error;
  }
}
