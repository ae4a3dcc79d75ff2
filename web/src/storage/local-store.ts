// The page's key-value store: the browser's local storage, looked up at each call.
import type { KeyValueStore } from "./core/key-value";

export const localStore: KeyValueStore = {
  getItem: (key) => localStorage.getItem(key),
  setItem: (key, value) => localStorage.setItem(key, value),
  removeItem: (key) => localStorage.removeItem(key),
};
