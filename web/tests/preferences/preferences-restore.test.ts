import { beforeEach, describe, expect, it, vi } from "vitest";
import { restoreAtUnlock } from "../../src/preferences";
import { STORAGE_KEYS_IN_TABLE_ORDER, storageKeys } from "../../src/storage";
import { backupDocument, command } from "../helpers/library-samples";
import { shell } from "../helpers/shell-fake";
import { installMemoryLocks, removeWebLocks } from "../helpers/web-locks";

vi.mock("../../src/platform", async () => (await import("../helpers/shell-fake")).platformFake);

const PREFERENCES = {
  language: "es",
  terminal: { font: "jetbrains-mono", fontSize: 13 },
  layout: { leftSidebar: true, rightSidebar: false, statusBar: true, leftSidebarMode: "vpn" },
};

function documentText(overrides: Record<string, unknown> = {}): string {
  return JSON.stringify(backupDocument(PREFERENCES, overrides));
}

function fillStorage(): void {
  localStorage.setItem(storageKeys.servers, JSON.stringify({ version: 1, folders: [], servers: [] }));
  localStorage.setItem(storageKeys.commands, JSON.stringify({ version: 1, folders: [], commands: [] }));
  localStorage.setItem(storageKeys.authorizations, JSON.stringify({ version: 1, folders: [], authorizations: [] }));
  localStorage.setItem(storageKeys.language, "system");
  localStorage.setItem(storageKeys.terminal, '{"font":"system","fontSize":14}');
  localStorage.setItem(storageKeys.layout, '{"leftSidebar":false,"rightSidebar":false,"statusBar":false}');
}

function snapshot(): Array<string | null> {
  return STORAGE_KEYS_IN_TABLE_ORDER.map((key) => localStorage.getItem(key));
}

const commandsCalled = () => shell.calls.map((call) => call.command);

// The back end's pending restore slot.
function backEnd(pending: string | null, recover: (args: Record<string, unknown>) => unknown = () => false): void {
  let waiting = pending;
  shell.answers.set("backup_pending", () => waiting);
  shell.answers.set("automatic_backup_recover", (args) => {
    const answer = recover(args);
    if (answer === true && waiting === null) waiting = documentText();
    return answer;
  });
  shell.answers.set("backup_finish", () => {
    waiting = null;
    return null;
  });
}

beforeEach(() => {
  shell.reset();
  shell.inside = true;
  localStorage.clear();
  installMemoryLocks();
});

describe("restore at unlock", () => {
  it("does nothing outside the application shell", async () => {
    shell.inside = false;
    await expect(restoreAtUnlock()).resolves.toEqual({ checkpointTooLarge: false });
    expect(shell.calls).toEqual([]);
  });

  it("asks for recovery of empty storage and keeps it when there is no checkpoint", async () => {
    backEnd(null);
    await restoreAtUnlock();
    expect(commandsCalled()).toEqual(["backup_pending", "automatic_backup_recover"]);
    const args = shell.calls[1].args;
    expect(args.invalid).toBe(false);
    expect(args.missing).toEqual(STORAGE_KEYS_IN_TABLE_ORDER);
    expect(args.damaged).toBe(JSON.stringify(Object.fromEntries(STORAGE_KEYS_IN_TABLE_ORDER.map((key) => [key, null]))));
    expect(localStorage.length).toBe(0);
  });

  it("leaves complete valid storage in use without asking", async () => {
    fillStorage();
    backEnd(null);
    await expect(restoreAtUnlock()).resolves.toEqual({ checkpointTooLarge: false });
    expect(commandsCalled()).toEqual(["backup_pending"]);
  });

  it("refuses a stored library of another version before any recovery", async () => {
    fillStorage();
    localStorage.setItem(storageKeys.servers, '{"version":2,"servers":[]}');
    const before = snapshot();
    backEnd(null);
    await expect(restoreAtUnlock()).rejects.toBe("backup-unsupported");
    expect(commandsCalled()).toEqual(["backup_pending"]);
    expect(snapshot()).toEqual(before);
  });

  it("asks for recovery with the damaged texts when the capture fails", async () => {
    fillStorage();
    const extra = JSON.stringify({ version: 1, folders: [], commands: [], note: 1 });
    localStorage.setItem(storageKeys.commands, extra);
    backEnd(null);
    await restoreAtUnlock();
    const args = shell.calls[1].args;
    expect(args).toMatchObject({ invalid: true, missing: [] });
    expect(JSON.parse(args.damaged as string)[storageKeys.commands]).toBe(extra);
  });

  it("applies a recovered checkpoint in key order and finishes", async () => {
    backEnd(null, () => true);
    const seen: string[] = [];
    const record = (event: Event) => seen.push(event instanceof StorageEvent ? String(event.key) : event.type);
    window.addEventListener("storage", record);
    window.addEventListener("kestrovan:settings-saved", record);
    await restoreAtUnlock();
    window.removeEventListener("storage", record);
    window.removeEventListener("kestrovan:settings-saved", record);
    expect(commandsCalled()).toEqual(["backup_pending", "automatic_backup_recover", "backup_pending", "backup_finish"]);
    expect(seen).toEqual([
      storageKeys.language,
      storageKeys.terminal,
      storageKeys.layout,
      storageKeys.servers,
      storageKeys.commands,
      storageKeys.authorizations,
      "kestrovan:settings-saved",
    ]);
    expect(localStorage.getItem(storageKeys.language)).toBe("es");
    expect(localStorage.getItem(storageKeys.layout)).toBe(JSON.stringify(PREFERENCES.layout));
    expect(JSON.parse(localStorage.getItem(storageKeys.servers) as string).servers[0].id).toBe("s1");
  });

  it("fails when the recovery leaves nothing pending", async () => {
    shell.answers.set("backup_pending", () => null);
    shell.answers.set("automatic_backup_recover", () => true);
    await expect(restoreAtUnlock()).rejects.toBe("backup-recovery-failed");
  });

  it("passes the recovery's refusal on", async () => {
    shell.answers.set("backup_pending", () => null);
    shell.answers.set("automatic_backup_recover", () => Promise.reject("backup-recovery-busy"));
    await expect(restoreAtUnlock()).rejects.toBe("backup-recovery-busy");
  });

  it("writes nothing and stays pending when the waiting document is invalid", async () => {
    fillStorage();
    const before = snapshot();
    backEnd(documentText({ preferences: { ...PREFERENCES, terminal: { font: "system", fontSize: 41 } } }));
    await expect(restoreAtUnlock()).rejects.toBe("terminal-preferences");
    expect(snapshot()).toEqual(before);
    expect(commandsCalled()).not.toContain("backup_finish");
  });

  it("fails without Web Locks before any back-end call", async () => {
    removeWebLocks();
    await expect(restoreAtUnlock()).rejects.toBe("storage-unavailable");
    expect(shell.calls).toEqual([]);
  });

  it("lets two windows that unlock together apply a pending restore once", async () => {
    backEnd(documentText());
    await Promise.all([restoreAtUnlock(), restoreAtUnlock()]);
    expect(commandsCalled()).toEqual(["backup_pending", "backup_finish", "backup_pending"]);
  });
});

describe("libraries larger than one backup-data document", () => {
  // About 4.4 MiB of valid commands: too large for a checkpoint, still within local storage.
  function storeLargeCommands(): void {
    const commands = Array.from({ length: 68 }, (_, index) => command({ id: `c${index}`, command: "x".repeat(65000) }));
    localStorage.setItem(storageKeys.commands, JSON.stringify({ version: 1, folders: [], commands }));
  }

  it("keep the page usable when nothing is missing, and say that no copy can be written", async () => {
    fillStorage();
    storeLargeCommands();
    backEnd(null, () => Promise.reject("backup-too-large"));
    await expect(restoreAtUnlock()).resolves.toEqual({ checkpointTooLarge: true });
    expect(commandsCalled()).toEqual(["backup_pending"]);
  });

  it("are not handed over for recovery when a preference key is missing", async () => {
    storeLargeCommands();
    const before = snapshot();
    // The back end refuses raw data over 4 MiB; asking would lock the page for good.
    backEnd(null, () => Promise.reject("backup-too-large"));
    await expect(restoreAtUnlock()).resolves.toEqual({ checkpointTooLarge: true });
    expect(commandsCalled()).toEqual(["backup_pending"]);
    expect(snapshot()).toEqual(before);
  });
});
