import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  applyPreferences,
  captureBackupData,
  parseBackupData,
  parsePreferencesFile,
  readPreferences,
  serializePreferencesFile,
} from "../../src/preferences";
import { storageKeys } from "../../src/storage";
import { authorization, backupDocument, command, server } from "../helpers/library-samples";
import { installMemoryLocks } from "../helpers/web-locks";

function failure(run: () => unknown): unknown {
  try {
    run();
  } catch (error) {
    return error;
  }
  return "passed";
}

const DEFAULT_PREFERENCES = {
  language: "system",
  terminal: { font: "source-code-pro", fontSize: 14 },
  layout: { leftSidebar: false, rightSidebar: false, statusBar: false },
};

function preferencesFile(preferences: unknown, extra: Record<string, unknown> = {}): string {
  return JSON.stringify({ format: "kestrovan.preferences", version: 1, preferences, ...extra });
}

function backupData(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return backupDocument(DEFAULT_PREFERENCES, overrides);
}

beforeEach(() => {
  localStorage.clear();
  installMemoryLocks();
});

afterEach(() => vi.restoreAllMocks());

describe("preferences file", () => {
  it("exports the default preferences as the example file", () => {
    expect(serializePreferencesFile(readPreferences())).toBe(
      [
        "{",
        '  "format": "kestrovan.preferences",',
        '  "version": 1,',
        '  "preferences": {',
        '    "language": "system",',
        '    "terminal": {',
        '      "font": "source-code-pro",',
        '      "fontSize": 14',
        "    },",
        '    "layout": {',
        '      "leftSidebar": false,',
        '      "rightSidebar": false,',
        '      "statusBar": false',
        "    }",
        "  }",
        "}",
        "",
      ].join("\n"),
    );
  });

  it("imports a file with a leading byte-order mark", () => {
    expect(parsePreferencesFile(`\ufeff${preferencesFile(DEFAULT_PREFERENCES)}`)).toEqual(DEFAULT_PREFERENCES);
  });

  it.each([
    ["a fourth member in preferences", preferencesFile({ ...DEFAULT_PREFERENCES, theme: "dark" }), "invalid-backup"],
    ["a layout without statusBar", preferencesFile({ ...DEFAULT_PREFERENCES, layout: { leftSidebar: true, rightSidebar: false } }), "invalid-preferences"],
    ["an unknown language", preferencesFile({ ...DEFAULT_PREFERENCES, language: "fr" }), "invalid-backup"],
    ["size 41", preferencesFile({ ...DEFAULT_PREFERENCES, terminal: { font: "system", fontSize: 41 } }), "terminal-preferences"],
    ["another format", JSON.stringify({ format: "kestrovan.backup-data", version: 1, preferences: DEFAULT_PREFERENCES }), "invalid-backup"],
    ["a further top-level member", preferencesFile(DEFAULT_PREFERENCES, { note: 1 }), "invalid-backup"],
    ["4194305 bytes", " ".repeat(4194305 - 2) + "{}", "library-file-too-large"],
    ["4194305 bytes of multi-byte text", "ü".repeat(2097153), "library-file-too-large"],
  ])("refuses %s", (_name, text, expected) => {
    expect(failure(() => parsePreferencesFile(text))).toBe(expected);
  });

  it("applies preferences in one transaction and then tells the layout", async () => {
    const seen: string[] = [];
    const record = (event: Event) => seen.push(event instanceof StorageEvent ? `storage:${event.key}` : event.type);
    for (const name of ["storage", "kestrovan:settings-saved", "kestrovan:layout-imported"]) window.addEventListener(name, record);
    await applyPreferences({ ...DEFAULT_PREFERENCES, language: "de", layout: { leftSidebar: true, rightSidebar: false, statusBar: true } } as never);
    expect(localStorage.getItem(storageKeys.language)).toBe("de");
    expect(localStorage.getItem(storageKeys.terminal)).toBe('{"font":"source-code-pro","fontSize":14}');
    expect(localStorage.getItem(storageKeys.layout)).toBe('{"leftSidebar":true,"rightSidebar":false,"statusBar":true}');
    expect(seen).toEqual([
      "storage:kestrovan.language.v1",
      "storage:kestrovan.terminal.v1",
      "storage:kestrovan.layout.v1",
      "kestrovan:settings-saved",
      "kestrovan:layout-imported",
    ]);
    for (const name of ["storage", "kestrovan:settings-saved", "kestrovan:layout-imported"]) window.removeEventListener(name, record);
  });

  it("leaves the three keys as they were when a write fails", async () => {
    localStorage.setItem(storageKeys.language, "ru");
    const setItem = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
      if (key === storageKeys.layout) throw new DOMException("quota", "QuotaExceededError");
      setItem.call(this, key, value);
    });
    const imported = vi.fn();
    window.addEventListener("kestrovan:layout-imported", imported);
    await expect(applyPreferences({ ...DEFAULT_PREFERENCES, language: "de" } as never)).rejects.toHaveProperty("name", "QuotaExceededError");
    expect(localStorage.getItem(storageKeys.language)).toBe("ru");
    expect(localStorage.getItem(storageKeys.terminal)).toBeNull();
    expect(imported).not.toHaveBeenCalled();
  });
});

describe("backup-data document", () => {
  it("is rebuilt in member order", () => {
    const shuffled = backupData();
    const text = JSON.stringify({
      authorizations: shuffled.authorizations,
      servers: shuffled.servers,
      version: 1,
      commands: shuffled.commands,
      preferences: shuffled.preferences,
      format: "kestrovan.backup-data",
    });
    expect(Object.keys(parseBackupData(text))).toEqual(["format", "version", "preferences", "commands", "servers", "authorizations"]);
  });

  it.each([
    ["a seventh member", backupData({ extra: true }), "invalid-backup"],
    ["another version", backupData({ version: 2 }), "invalid-backup"],
    ["a command library with an extra member", backupData({ commands: { version: 1, folders: [], commands: [], note: 1 } }), "invalid-backup"],
    ["a command with an extra member", backupData({ commands: { version: 1, folders: [], commands: [command({ pinned: true })] } }), "invalid-backup"],
    ["an invalid command library", backupData({ commands: { version: 1, folders: [], commands: [command({ command: " " })] } }), "invalid-library"],
    ["terminal size 41", backupData({ preferences: { ...DEFAULT_PREFERENCES, terminal: { font: "system", fontSize: 41 } } }), "terminal-preferences"],
    ["no server library", backupData({ servers: undefined }), "invalid-library"],
    ["an invalid authorization", backupData({ authorizations: { version: 1, folders: [], authorizations: [authorization({ id: "x" })] } }), "invalid-library"],
  ])("refuses %s", (_name, value, expected) => {
    expect(failure(() => parseBackupData(JSON.stringify(value)))).toBe(expected);
  });

  it("captures the current storage, empty keys as empty libraries", () => {
    localStorage.setItem(storageKeys.servers, JSON.stringify({ version: 1, folders: [], servers: [server()] }));
    localStorage.setItem(storageKeys.language, "uk");
    expect(captureBackupData()).toEqual({
      format: "kestrovan.backup-data",
      version: 1,
      preferences: { ...DEFAULT_PREFERENCES, language: "uk" },
      commands: { version: 1, folders: [], commands: [] },
      servers: { version: 1, folders: [], servers: [server()] },
      authorizations: { version: 1, folders: [], authorizations: [] },
    });
  });

  it.each([
    ["a command library with an extra member", storageKeys.commands, JSON.stringify({ version: 1, folders: [], commands: [], note: 1 }), "invalid-backup"],
    ["an invalid stored language", storageKeys.language, "fr", "invalid-backup"],
    ["a broken server library", storageKeys.servers, "{", "SyntaxError"],
  ])("fails to capture %s", (_name, key, text, expected) => {
    localStorage.setItem(key, text);
    const error = failure(() => captureBackupData());
    expect(error instanceof Error ? error.name : error).toBe(expected);
  });

  it("fails to capture libraries larger than one document may be", () => {
    const big = Array.from({ length: 70 }, (_, index) => command({ id: `c${index}`, command: "x".repeat(65000) }));
    localStorage.setItem(storageKeys.commands, JSON.stringify({ version: 1, folders: [], commands: big }));
    expect(failure(() => captureBackupData())).toBe("library-file-too-large");
  });
});
