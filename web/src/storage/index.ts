// What the other regions of the page use of the storage.
export * from "./core/storage-keys";
export * from "./core/store-events";
export * from "./orphaned-secrets";
export { hasWebLocks, withAllStorageLocks, withLock, withStorageLock } from "./locks";
export {
  readStorageKey,
  storageTransaction,
  subscribeStorageKey,
  updateStorageKey,
  writeStorageKeys,
  type StorageWrite,
} from "./transaction";
export { readTerminalPreferences, saveTerminalPreferences, subscribeTerminalPreferences } from "./terminal-preferences";
