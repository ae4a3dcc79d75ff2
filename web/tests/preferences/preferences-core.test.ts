// @vitest-environment node
// The preferences' and backup data's rules over a store in memory, without a DOM.
import { describe, expect, it } from "vitest";
import { assembleBackupData, backupDataWrites, validateBackupData } from "../../src/preferences/core/backup-document";
import { parsePreferencesFile, preferencesWrites, serializePreferencesFile } from "../../src/preferences/core/preferences-file";
import { storedPreferences } from "../../src/preferences/core/stored-preferences";
import { restoreStorage, type RestoreHost } from "../../src/preferences/core/unlock-restore";
import type { StorageWrite } from "../../src/storage/core/key-writes";
import { STORAGE_KEYS_IN_TABLE_ORDER, storageKeys } from "../../src/storage/core/storage-keys";
import { backupDocument } from "../helpers/library-samples";
import { memoryStore, type MemoryStore } from "../helpers/memory-store";

const PREFERENCES = {
  language: "de",
  terminal: { font: "jetbrains-mono", fontSize: 13 },
  layout: { leftSidebar: true, rightSidebar: false, statusBar: true, leftSidebarMode: "vpn" },
};

function filledStore(): MemoryStore {
  const store = memoryStore();
  for (const [key, text] of backupDataWrites(validateBackupData(backupDocument(PREFERENCES)))) store.setItem(key, text);
  return store;
}

// A back end whose restore slot holds `pending`; a recovery that succeeds fills it from `checkpoint`.
function host(store: MemoryStore, pending: string | null, recovered: boolean, checkpoint: string | null = null) {
  let slot = pending;
  const calls: string[] = [];
  const writes: StorageWrite[][] = [];
  const restore: RestoreHost = {
    store,
    backEnd: {
      pending: () => (calls.push("pending"), Promise.resolve(slot)),
      recover: (request) => {
        calls.push(`recover ${request.invalid} ${request.missing.length}`);
        if (recovered) slot = checkpoint;
        return Promise.resolve(recovered);
      },
      finish: () => (calls.push("finish"), Promise.resolve((slot = null))),
    },
    write: (pairs) => {
      writes.push([...pairs]);
      for (const [key, text] of pairs) store.setItem(key, text);
    },
    warn: () => undefined,
  };
  return { restore, calls, writes };
}

describe("preferences in the core", () => {
  it("reads an empty store as the defaults", () => {
    expect(storedPreferences(memoryStore())).toMatchObject({ language: "system", terminal: { fontSize: 14 } });
  });

  it("writes a document's data so that the store reads it back unchanged", () => {
    const document = assembleBackupData(filledStore());
    const copy = memoryStore();
    const writes = backupDataWrites(document);
    expect(new Set(writes.map(([key]) => key))).toEqual(new Set(STORAGE_KEYS_IN_TABLE_ORDER));
    for (const [key, text] of writes) copy.setItem(key, text);
    expect(assembleBackupData(copy)).toEqual(document);
  });

  it("applies a preferences file as its three keys and nothing else", () => {
    const record = parsePreferencesFile(serializePreferencesFile(storedPreferences(filledStore())));
    expect(preferencesWrites(record)).toEqual([
      [storageKeys.language, "de"],
      [storageKeys.terminal, JSON.stringify(PREFERENCES.terminal)],
      [storageKeys.layout, JSON.stringify(record.layout)],
    ]);
  });

  const document = JSON.stringify(assembleBackupData(filledStore()));
  it.each([
    { name: "a waiting restore", store: memoryStore, pending: document, recovered: false, calls: ["pending", "finish"], written: true },
    { name: "complete valid data", store: filledStore, pending: null, recovered: false, calls: ["pending"], written: false },
    {
      name: "empty storage without a checkpoint",
      store: memoryStore,
      pending: null,
      recovered: false,
      calls: ["pending", `recover false ${STORAGE_KEYS_IN_TABLE_ORDER.length}`],
      written: false,
    },
    {
      name: "empty storage with a checkpoint",
      store: memoryStore,
      pending: null,
      recovered: true,
      calls: ["pending", `recover false ${STORAGE_KEYS_IN_TABLE_ORDER.length}`, "pending", "finish"],
      written: true,
    },
  ])("restores $name", async ({ store, pending, recovered, calls, written }) => {
    const target = store();
    const run = host(target, pending, recovered, document);
    await expect(restoreStorage(run.restore)).resolves.toEqual({ checkpointTooLarge: false });
    expect(run.calls).toEqual(calls);
    expect(run.writes).toHaveLength(written ? 1 : 0);
    if (written) expect(JSON.stringify(assembleBackupData(target))).toBe(document);
  });

  it.each([
    ["a library of a later version", '{"version":2,"servers":[]}', false, "backup-unsupported"],
    ["a recovery that leaves nothing pending", null, true, "backup-recovery-failed"],
  ] as const)("refuses %s and writes nothing", async (_name, servers, recovered, code) => {
    const store = filledStore();
    if (servers === null) store.removeItem(storageKeys.servers);
    else store.setItem(storageKeys.servers, servers);
    const run = host(store, null, recovered);
    await expect(restoreStorage(run.restore)).rejects.toBe(code);
    expect(run.writes).toEqual([]);
  });
});
