// The stored text the core reads and writes, handed to it by the page: the browser's
// local storage there, a plain map in a test.
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}
