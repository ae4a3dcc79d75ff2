import { describe, expect, it } from "vitest";
import {
  activeAfterRemoval,
  duplicateRecord,
  editorReplacesActive,
  matchingEditor,
  serverReusesActive,
} from "../../src/tabs/core/tab-list-rules";
import type { EditorType, TabRecord } from "../../src/tabs/core/tab-record";

const tab = (id: string, extra: Partial<TabRecord> = {}): TabRecord => ({ id, title: null, ...extra });
const editor = (id: string, type: EditorType, entityId: string, create: boolean, folderId: string | null): TabRecord =>
  tab(id, { kind: "editor", editor: { type, entityId, create, folderId } });

const CONNECTION = {
  name: "db",
  host: "db.example",
  port: 22,
  username: "ops",
  authentication: "password" as const,
  keyPath: "",
};

describe("tab list rules", () => {
  it.each([
    ["the next tab takes over from a removed active one", ["a", "c"], 1, "b", "b", "c"],
    ["the new last tab takes over when the last one went", ["a", "b"], 2, "c", "c", "b"],
    ["another tab's removal keeps the active one", ["a", "c"], 1, "a", "b", "a"],
    ["nothing is left", [], 0, "a", "a", null],
  ] as Array<[string, string[], number, string | null, string, string | null]>)(
    "%s",
    (_name, remaining, index, activeId, removedId, expected) => {
      expect(activeAfterRemoval(remaining.map((id) => tab(id)), index, activeId, removedId)).toBe(expected);
    },
  );

  const EDITORS = [
    editor("t1", "server", "s1", false, null),
    editor("t2", "server", "new-1", true, "f1"),
    editor("t3", "command", "c1", false, null),
    tab("t4"),
  ];
  it.each([
    ["a record's editor by its id", "server", "s1", null, "t1"],
    ["not another type's editor of the same id", "command", "s1", null, undefined],
    ["a new record's editor by its folder", "server", undefined, "f1", "t2"],
    ["not a new record's editor of another folder", "server", undefined, null, undefined],
    ["not an existing record's editor for a new one", "command", undefined, null, undefined],
  ] as Array<[string, EditorType, string | undefined, string | null, string | undefined]>)(
    "finds %s",
    (_name, type, recordId, folderId, expected) => {
      expect(matchingEditor(EDITORS, type, recordId, folderId)?.id).toBe(expected);
    },
  );

  it.each([
    ["a new server's editor replaces an empty tab", "server", undefined, tab("t"), true],
    ["a new command's editor is appended", "command", undefined, tab("t"), false],
    ["an existing record's editor is appended", "server", "s1", tab("t"), false],
    ["a terminal with a server is kept", "authorization", undefined, tab("t", { serverId: "s1" }), false],
    ["without an active tab it is appended", "server", undefined, undefined, false],
  ] as Array<[string, EditorType, string | undefined, TabRecord | undefined, boolean]>)(
    "editor placement: %s",
    (_name, type, recordId, current, expected) => {
      expect(editorReplacesActive(type, recordId, current)).toBe(expected);
    },
  );

  it.each([
    ["an empty terminal tab is reused", false, tab("t"), true],
    ["unless a new tab is asked for", true, tab("t"), false],
    ["a tab with a server is not", false, tab("t", { serverId: "s1" }), false],
    ["a tab with a connection is not", false, tab("t", { connection: CONNECTION }), false],
    ["a tab with a live session is not", false, tab("t", { session: { id: "x" } as TabRecord["session"] }), false],
    ["the settings tab is not", false, tab("t", { kind: "settings" }), false],
    ["an editor is not", false, editor("t", "command", "c", true, null), false],
    ["without an active tab there is nothing to reuse", false, undefined, false],
  ] as Array<[string, boolean, TabRecord | undefined, boolean]>)(
    "server placement: %s",
    (_name, newTab, current, expected) => {
      expect(serverReusesActive(newTab, current)).toBe(expected);
    },
  );

  it("a duplicate keeps the tab's place in the library and leaves its live parts behind", () => {
    const source = tab("a", {
      kind: "terminal",
      title: "db",
      serverId: "s1",
      connection: CONNECTION,
      directory: "/srv",
      session: { id: "x" } as TabRecord["session"],
      recovery: { reconnecting: true },
      codexOperationId: "op",
    });
    const copy = duplicateRecord(source, "b");
    const kept = { kind: "terminal", title: "db", serverId: "s1", connection: CONNECTION, directory: "/srv" };
    expect(copy).toEqual({ id: "b", ...kept });
    expect(copy.connection).not.toBe(source.connection);
    expect(source.session).toBeDefined();
  });
});
