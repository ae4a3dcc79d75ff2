// @vitest-environment node
// The storage rules run without a DOM, over a store in memory.
import { describe, expect, it } from "vitest";
import { writeAllOrNone, type StorageWrite } from "../../src/storage/core/key-writes";
import { orphanedSecretsIn, removeOrphanedSecretsIn, removeSecretsIn } from "../../src/storage/core/orphan-list";
import { storageKeys } from "../../src/storage/core/storage-keys";
import { memoryStore } from "../helpers/memory-store";

const LIST = "kestrovan.servers.orphaned-secrets.v1";

// Removes every id except those in `refused`, recording the order tried.
function remover(refused: readonly string[] = []) {
  const tried: string[] = [];
  const remove = (id: string): Promise<void> => {
    tried.push(id);
    return refused.includes(id) ? Promise.reject(new Error("vault refused")) : Promise.resolve();
  };
  return { tried, remove };
}

describe("writing several keys", () => {
  const pairs: StorageWrite[] = [
    [storageKeys.servers, "new servers"],
    [storageKeys.commands, "new commands"],
  ];

  it("writes every pair", () => {
    const store = memoryStore({ [storageKeys.servers]: "old servers" });
    writeAllOrNone(store, pairs, () => undefined);
    expect(Object.fromEntries(store.entries)).toEqual({
      [storageKeys.servers]: "new servers",
      [storageKeys.commands]: "new commands",
    });
  });

  it("puts every key back, and removes a key that was absent, when one write fails", () => {
    const store = memoryStore({ [storageKeys.servers]: "old servers" });
    store.failing.add(storageKeys.commands);
    expect(() => writeAllOrNone(store, pairs, () => undefined)).toThrow("write refused");
    expect(Object.fromEntries(store.entries)).toEqual({ [storageKeys.servers]: "old servers" });
  });

  it("tells each key it could not put back and still throws the write's own error", () => {
    const store = memoryStore({ [storageKeys.commands]: "old commands" });
    const setItem = store.setItem;
    let writes = 0;
    // The first write lands, the second fails, and so does every write after.
    store.setItem = (key, value) => {
      writes += 1;
      if (writes > 1) throw new Error(`write ${writes} refused`);
      setItem(key, value);
    };
    const unrestored: string[] = [];
    expect(() => writeAllOrNone(store, pairs, (key) => unrestored.push(key))).toThrow("write 2 refused");
    expect(unrestored).toEqual([storageKeys.commands]);
  });
});

describe("orphaned secrets", () => {
  it.each([
    { name: "no list", text: undefined, ids: [] },
    { name: "a broken list", text: "{not json", ids: [] },
    { name: "a list that is no array", text: '{"a":1}', ids: [] },
    { name: "a list with foreign entries", text: '["a",1,null,"b"]', ids: ["a", "b"] },
  ])("reads $name", ({ text, ids }) => {
    const store = memoryStore(text === undefined ? {} : { [LIST]: text });
    expect(orphanedSecretsIn(store, "servers")).toEqual(ids);
  });

  it("lists the ids whose removal failed, once each, and refuses", async () => {
    const store = memoryStore({ [LIST]: '["a"]' });
    const { tried, remove } = remover(["a", "c"]);
    await expect(removeSecretsIn(store, "servers", ["a", "b", "c"], remove)).rejects.toThrow("secrets-not-removed");
    expect(tried).toEqual(["a", "b", "c"]);
    expect(orphanedSecretsIn(store, "servers")).toEqual(["a", "c"]);
    expect(orphanedSecretsIn(store, "authorizations")).toEqual([]);
  });

  it("lists nothing when every removal succeeds", async () => {
    const store = memoryStore();
    await removeSecretsIn(store, "authorizations", ["a"], remover().remove);
    expect(store.entries.size).toBe(0);
  });

  it("retries the listed ids, keeps those back in the library and drops the list once empty", async () => {
    const store = memoryStore({ [LIST]: '["kept","gone","stuck"]' });
    const first = remover(["stuck"]);
    await removeOrphanedSecretsIn(store, "servers", new Set(["kept"]), first.remove);
    expect(first.tried).toEqual(["gone", "stuck"]);
    expect(orphanedSecretsIn(store, "servers")).toEqual(["stuck"]);
    await removeOrphanedSecretsIn(store, "servers", new Set(), remover().remove);
    expect(store.entries.has(LIST)).toBe(false);
  });
});
