// @vitest-environment node
// The tab list's bookkeeping, without a strip or a DOM: what a closed or replaced tab
// leaves behind, and where an editor, a server or a copy lands.
import { describe, expect, it } from "vitest";
import type { ConnectionSettings } from "../../src/library/core/records";
import { createTabList, type TabList } from "../../src/tabs/core/tab-list";
import { dropIndex, incomingConflicts, settleIncoming } from "../../src/tabs/core/tab-list-rules";
import type { TabRecord } from "../../src/tabs/core/tab-record";

const CONNECTION: ConnectionSettings = { name: "", host: "h", port: 22, username: "u", authentication: "password", keyPath: "" };

function ids(prefix = "n"): () => string {
  let next = 0;
  return () => `${prefix}${(next += 1)}`;
}

// A list of the given tabs, each with a live session and a guard, the last one active.
function listOf(...tabs: TabRecord[]): TabList<string> {
  const list = createTabList<string>();
  for (const tab of tabs) {
    list.add(tab);
    list.setSessionActive(tab.id, true);
    list.setGuard(tab.id, `guard-${tab.id}`);
  }
  return list;
}

const terminal = (id: string, extra: Partial<TabRecord> = {}): TabRecord => ({ id, title: null, kind: "terminal", ...extra });
const settings = (id: string): TabRecord => ({ id, title: null, kind: "settings" });
const dirtyEditor = (id: string): TabRecord => ({
  id,
  title: null,
  kind: "editor",
  editor: { type: "command", entityId: "c1", create: false, folderId: null, dirty: true },
});

describe("tab list", () => {
  it.each([
    ["the active last tab", ["a", "b", "c"], "c", "c", "b", false],
    ["the active middle tab", ["a", "b", "c"], "b", "b", "c", false],
    ["another tab than the active one", ["a", "b", "c"], "c", "a", "c", false],
    ["the settings tab", ["a", "s"], "s", "s", "a", true],
  ] as const)("removes %s with what was kept beside it", (_name, order, active, removed, nextActive, settingsClosed) => {
    const list = listOf(...order.map((id) => (id === "s" ? settings(id) : terminal(id))));
    list.activeId = active;
    expect(list.remove(removed)).toEqual({ settingsClosed });
    expect(list.tabs.map((tab) => tab.id)).toEqual(order.filter((id) => id !== removed));
    expect(list.activeId).toBe(nextActive);
    expect(list.isSessionActive(removed)).toBe(false);
    expect(list.guard(removed)).toBeUndefined();
    for (const id of order) if (id !== removed) expect(list.guard(id)).toBe(`guard-${id}`);
  });

  it("leaves no active tab when the last one goes, and ignores an unknown tab", () => {
    const list = listOf(terminal("a"));
    expect(list.remove("other")).toBeUndefined();
    expect(list.remove("a")).toEqual({ settingsClosed: false });
    expect(list.tabs).toEqual([]);
    expect(list.activeId).toBeNull();
  });

  it.each([
    ["a terminal tab, with the settings tab open", ["s", "a", "b"], "a", true],
    ["the settings tab", ["s", "a"], "s", false],
    ["a terminal tab, without a settings tab", ["a", "b"], "b", false],
  ] as const)("keeps only %s", (_name, order, kept, settingsClosed) => {
    const list = listOf(...order.map((id) => (id === "s" ? settings(id) : terminal(id))));
    const keep = list.find(kept) as TabRecord;
    expect(list.keepOnly(keep)).toEqual({ settingsClosed });
    expect(list.tabs).toEqual([keep]);
    expect(list.activeId).toBe(kept);
    for (const id of order) {
      expect(list.isSessionActive(id)).toBe(id === kept);
      expect(list.guard(id)).toBe(id === kept ? `guard-${id}` : undefined);
    }
  });

  it("keeps only the settings tab for an update, and nothing changes without one", () => {
    const without = listOf(terminal("a"), terminal("b"));
    expect(without.keepSettingsOnly()).toBe(false);
    expect(without.tabs).toHaveLength(2);
    expect(without.isSessionActive("a")).toBe(true);

    const list = listOf(terminal("a"), settings("s"), terminal("b"));
    expect(list.keepSettingsOnly()).toBe(true);
    expect(list.tabs.map((tab) => tab.id)).toEqual(["s"]);
    expect(list.activeId).toBe("s");
    expect(list.isSessionActive("a")).toBe(false);
  });

  it("asks before closing only an editor with unsaved changes", () => {
    const list = listOf(terminal("a"), dirtyEditor("e"));
    expect(list.closeAsks("a")).toBe(false);
    expect(list.closeAsks("e")).toBe(true);
    expect(list.closeAsks("missing")).toBe(false);
    expect(list.closeOthersAsks(list.find("e") as TabRecord)).toBe(false);
    expect(list.closeOthersAsks(list.find("a") as TabRecord)).toBe(true);
  });

  it("reuses the settings tab, or adds one", () => {
    const list = listOf(terminal("a"));
    expect(list.placeSettings(ids("s"))).toBe("s1");
    list.activeId = "a";
    expect(list.placeSettings(ids("x"))).toBe("s1");
    expect(list.tabs.map((tab) => tab.id)).toEqual(["a", "s1"]);
    expect(list.activeId).toBe("s1");
  });

  it("opens a new record's editor in the empty active tab, which forgets its session", () => {
    const list = listOf(terminal("a"));
    expect(list.placeEditor("server", undefined, "f1", ids())).toBe("a");
    expect(list.tabs).toEqual([
      { id: "a", title: null, kind: "editor", editor: { type: "server", entityId: "n2", create: true, folderId: "f1" } },
    ]);
    expect(list.isSessionActive("a")).toBe(false);
    // The same editor asked again is the one already open.
    expect(list.placeEditor("server", undefined, "f1", ids("x"))).toBe("a");
    expect(list.tabs).toHaveLength(1);
  });

  it("opens a saved record's editor in a new tab", () => {
    const list = listOf(terminal("a"));
    expect(list.placeEditor("command", "c1", null, ids())).toBe("n1");
    expect(list.tabs.map((tab) => tab.id)).toEqual(["a", "n1"]);
    expect(list.isSessionActive("a")).toBe(true);
  });

  it("opens a server in the empty active tab, or in a new one that carries the agent's operation", () => {
    const list = listOf(terminal("a", { title: "old", directory: "/srv" }));
    expect(list.placeServer("s1", false, ids(), "op-1")).toEqual({ id: "a", title: null, kind: "terminal", serverId: "s1" });
    const added = list.placeServer("s2", false, ids(), "op-2");
    expect(added).toEqual({ id: "n1", title: null, kind: "terminal", serverId: "s2", codexOperationId: "op-2" });
    expect(list.activeId).toBe("n1");
    expect(list.tabs).toHaveLength(2);
  });

  it("edits a connection in place, in the server's open editor, or not while its session is live", () => {
    const list = listOf(terminal("a", { serverId: "s1" }), terminal("b", { connection: CONNECTION }));
    expect(list.placeConnectionEditor("b", CONNECTION, ids())).toBeUndefined();
    list.setSessionActive("b", false);
    expect(list.placeConnectionEditor("b", CONNECTION, ids())).toBe("b");
    expect(list.find("b")?.editor).toMatchObject({ type: "server", entityId: "n1", create: true });

    list.placeEditor("server", "s1", null, ids("e"));
    list.setSessionActive("a", false);
    expect(list.placeConnectionEditor("a", CONNECTION, ids())).toBe("e1");
    expect(list.find("a")?.kind).toBe("terminal");
    expect(list.placeConnectionEditor("e1", CONNECTION, ids())).toBeUndefined();
  });

  it("puts a copy right after its source and makes it active", () => {
    const list = listOf(terminal("a", { recovery: { reconnecting: true } }), terminal("b"));
    const copy = list.insertCopy(list.find("a") as TabRecord, "c");
    expect(list.tabs.map((tab) => tab.id)).toEqual(["a", "c", "b"]);
    expect(list.activeId).toBe("c");
    expect(copy.recovery).toBeUndefined();
    expect(list.isSessionActive("c")).toBe(false);
  });
});

describe("a tab moved in", () => {
  const editorOf = (id: string, entityId: string, create: boolean, folderId: string | null, type: "server" | "command" = "server"): TabRecord => ({
    id,
    title: null,
    kind: "editor",
    editor: { type, entityId, create, folderId },
  });
  const open = [terminal("a"), settings("s"), editorOf("e1", "s1", false, null), editorOf("e2", "n1", true, "f1")];

  it.each([
    ["a terminal tab", terminal("x"), false],
    ["a second settings tab", settings("x"), true],
    ["an editor of a record already open", editorOf("x", "s1", false, null), true],
    ["an editor of the same record of another type", editorOf("x", "s1", false, null, "command"), false],
    ["a new-record editor of a folder already open", editorOf("x", "n2", true, "f1"), true],
    ["a new-record editor of another folder", editorOf("x", "n2", true, "f2"), false],
  ] as const)("conflicts with the open tabs when it is %s: %s", (_name, tab, conflicts) => {
    expect(incomingConflicts(open, tab)).toBe(conflicts);
    expect(incomingConflicts([terminal("a")], tab)).toBe(false);
  });

  it("takes the default title when it brings none", () => {
    expect(settleIncoming({ id: "x", title: undefined } as unknown as TabRecord).title).toBeNull();
    expect(settleIncoming({ id: "x", title: "prod" }).title).toBe("prod");
  });

  it.each([
    [5, 0],
    [60, 1],
    [250, 3],
  ])("lands before the first tab whose middle lies right of %d: at %d", (position, index) => {
    expect(dropIndex([50, 150, 250], position, 3)).toBe(index);
  });
});
