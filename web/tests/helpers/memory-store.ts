// A key-value store in memory for the core's tests; `failing` keys refuse every write.
import type { KeyValueStore } from "../../src/storage/core/key-value";

export interface MemoryStore extends KeyValueStore {
  entries: Map<string, string>;
  failing: Set<string>;
}

export function memoryStore(initial: Record<string, string> = {}): MemoryStore {
  const entries = new Map(Object.entries(initial));
  const failing = new Set<string>();
  const guard = (key: string): void => {
    if (failing.has(key)) throw new Error(`write refused: ${key}`);
  };
  return {
    entries,
    failing,
    getItem: (key) => entries.get(key) ?? null,
    setItem: (key, value) => {
      guard(key);
      entries.set(key, value);
    },
    removeItem: (key) => {
      guard(key);
      entries.delete(key);
    },
  };
}
