import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyServerAction, parseServerLibrary } from "../../src/library";
import {
  STORAGE_KEYS_SORTED,
  SERVERS_CHANGED,
  TERMINAL_PREFERENCES_CHANGED,
  readTerminalPreferences,
  saveTerminalPreferences,
  storageKeys,
  storageTransaction,
  subscribeStorageKey,
  subscribeTerminalPreferences,
  updateStorageKey,
  withAllStorageLocks,
  withStorageLock,
} from "../../src/storage";
import { server } from "../helpers/library-samples";
import { installMemoryLocks, removeWebLocks, type MemoryLocks } from "../helpers/web-locks";

let locks: MemoryLocks;
let seen: string[];
const record = (event: Event) => {
  seen.push(event instanceof StorageEvent ? `storage:${event.key}=${event.newValue}` : event.type);
};
const WATCHED = ["storage", "kestrovan:settings-saved", SERVERS_CHANGED, TERMINAL_PREFERENCES_CHANGED];

beforeEach(() => {
  localStorage.clear();
  locks = installMemoryLocks();
  seen = [];
  for (const name of WATCHED) window.addEventListener(name, record);
});

afterEach(() => {
  for (const name of WATCHED) window.removeEventListener(name, record);
  vi.restoreAllMocks();
});

function failWritesOf(key: string): void {
  const setItem = Storage.prototype.setItem;
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, name: string, value: string) {
    if (name === key) throw new DOMException("quota", "QuotaExceededError");
    setItem.call(this, name, value);
  });
}

function appendServer(id: string, pause: () => Promise<void> = () => Promise.resolve()) {
  return updateStorageKey(
    storageKeys.servers,
    async (current) => {
      const library = parseServerLibrary(current);
      // A back-end call inside the lock, such as saving credentials.
      await pause();
      return JSON.stringify(applyServerAction(library, { type: "save-server", create: true, item: server({ id }) as never }));
    },
    SERVERS_CHANGED,
  );
}

describe("single-key writes", () => {
  it("two writers racing on one key both land, in lock order", async () => {
    let releaseFirst!: () => void;
    const firstPaused = new Promise<void>((resolve) => (releaseFirst = resolve));
    const first = appendServer("first", () => firstPaused);
    const second = appendServer("second");
    await Promise.resolve();
    // The second writer waits for the lock rather than reading the old value.
    expect(locks.isHeld(storageKeys.servers)).toBe(true);
    releaseFirst();
    await Promise.all([first, second]);
    const stored = parseServerLibrary(localStorage.getItem(storageKeys.servers));
    expect(stored.servers.map((entry) => entry.id)).toEqual(["first", "second"]);
    expect(seen).toEqual([
      "kestrovan:settings-saved",
      SERVERS_CHANGED,
      "kestrovan:settings-saved",
      SERVERS_CHANGED,
    ]);
  });

  it("a failed change leaves the key and sends no event", async () => {
    localStorage.setItem(storageKeys.servers, JSON.stringify({ version: 1, folders: [], servers: [server()] }));
    const before = localStorage.getItem(storageKeys.servers);
    await expect(appendServer("s1")).rejects.toBe("missing-item");
    failWritesOf(storageKeys.servers);
    await expect(appendServer("s2")).rejects.toHaveProperty("name", "QuotaExceededError");
    expect(localStorage.getItem(storageKeys.servers)).toBe(before);
    expect(seen).toEqual([]);
    expect(locks.isHeld(storageKeys.servers)).toBe(false);
  });

  it("fails without Web Locks and stores nothing", async () => {
    removeWebLocks();
    await expect(appendServer("s1")).rejects.toBe("storage-unavailable");
    await expect(saveTerminalPreferences({ fontSize: 16 })).rejects.toBe("storage-unavailable");
    await expect(storageTransaction([[storageKeys.language, "de"]])).rejects.toBe("storage-unavailable");
    expect(localStorage.length).toBe(0);
  });
});

describe("storage transactions", () => {
  it("take all six locks in ascending order", async () => {
    await withAllStorageLocks(() => {
      for (const key of STORAGE_KEYS_SORTED) expect(locks.isHeld(key)).toBe(true);
    });
    expect(locks.grants).toEqual([
      "kestrovan.authorizations.v1",
      "kestrovan.commands.v1",
      "kestrovan.language.v1",
      "kestrovan.layout.v1",
      "kestrovan.servers.v1",
      "kestrovan.terminal.v1",
    ]);
    expect(STORAGE_KEYS_SORTED.some((key) => locks.isHeld(key))).toBe(false);
  });

  it("wait for a single-key writer and block the next one", async () => {
    const order: string[] = [];
    let releaseWriter!: () => void;
    const writer = withStorageLock(storageKeys.terminal, async () => {
      await new Promise<void>((resolve) => (releaseWriter = resolve));
      order.push("writer");
    });
    const transaction = withAllStorageLocks(() => order.push("transaction"));
    await new Promise((resolve) => setTimeout(resolve, 0));
    const later = withStorageLock(storageKeys.authorizations, () => order.push("later"));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(order).toEqual([]);
    releaseWriter();
    await Promise.all([writer, transaction, later]);
    expect(order).toEqual(["writer", "transaction", "later"]);
  });

  it("tell this window by storage events in write order, then settings-saved once", async () => {
    await storageTransaction([
      [storageKeys.language, "de"],
      [storageKeys.terminal, '{"font":"system","fontSize":12}'],
      [storageKeys.layout, '{"leftSidebar":true,"rightSidebar":false,"statusBar":false}'],
    ]);
    expect(seen).toEqual([
      "storage:kestrovan.language.v1=de",
      'storage:kestrovan.terminal.v1={"font":"system","fontSize":12}',
      'storage:kestrovan.layout.v1={"leftSidebar":true,"rightSidebar":false,"statusBar":false}',
      "kestrovan:settings-saved",
    ]);
  });

  it("roll back every key when the third write fails", async () => {
    localStorage.setItem(storageKeys.language, "ru");
    failWritesOf(storageKeys.layout);
    const failed = storageTransaction([
      [storageKeys.language, "de"],
      [storageKeys.terminal, '{"font":"system","fontSize":12}'],
      [storageKeys.layout, "{}"],
    ]);
    await expect(failed).rejects.toHaveProperty("name", "QuotaExceededError");
    expect(localStorage.getItem(storageKeys.language)).toBe("ru");
    expect(localStorage.getItem(storageKeys.terminal)).toBeNull();
    expect(localStorage.getItem(storageKeys.layout)).toBeNull();
    expect(seen).toEqual([]);
    expect(STORAGE_KEYS_SORTED.some((key) => locks.isHeld(key))).toBe(false);
  });

  it("release all locks when the task fails, with its error unchanged", async () => {
    const error = new Error("task failed");
    await expect(withAllStorageLocks(() => Promise.reject(error))).rejects.toBe(error);
    await withAllStorageLocks(() => undefined);
  });
});

describe("terminal preferences store", () => {
  it("overlays changes, writes the whole record and tells this window", async () => {
    expect(readTerminalPreferences()).toEqual({ font: "source-code-pro", fontSize: 14 });
    await saveTerminalPreferences({ fontSize: 16 });
    expect(localStorage.getItem(storageKeys.terminal)).toBe('{"font":"source-code-pro","fontSize":16}');
    expect(seen).toEqual(["kestrovan:settings-saved", TERMINAL_PREFERENCES_CHANGED]);
  });

  it.each([
    ["a broken stored record", '{"font":"system","fontSize":99}', { fontSize: 12 }],
    ["stored text that is not JSON", "{", { fontSize: 12 }],
    ["an invalid change", null, { fontSize: 41 }],
  ])("refuses to save over %s", async (_name, stored, change) => {
    if (stored !== null) localStorage.setItem(storageKeys.terminal, stored);
    await expect(saveTerminalPreferences(change)).rejects.toBe("terminal-preferences");
    expect(localStorage.getItem(storageKeys.terminal)).toBe(stored);
    expect(seen).toEqual([]);
  });

  it("subscribers follow their key, a cleared storage and this window's writes", async () => {
    const calls: string[] = [];
    const stop = subscribeTerminalPreferences(() => calls.push("terminal"));
    subscribeStorageKey(storageKeys.servers, SERVERS_CHANGED, () => calls.push("servers"));
    window.dispatchEvent(new StorageEvent("storage", { key: storageKeys.terminal, newValue: "x" }));
    window.dispatchEvent(new StorageEvent("storage", { key: storageKeys.layout, newValue: "x" }));
    window.dispatchEvent(new StorageEvent("storage", { key: null }));
    await saveTerminalPreferences({ font: "system" });
    stop();
    window.dispatchEvent(new StorageEvent("storage", { key: null }));
    expect(calls).toEqual(["terminal", "terminal", "servers", "terminal", "servers"]);
  });
});
