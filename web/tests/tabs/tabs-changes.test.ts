// @vitest-environment node
// What the tab manager makes of a tab's record, without a DOM.
import { describe, expect, it } from "vitest";
import type { ConnectionSettings } from "../../src/library/core/records";
import {
  codexConnectionTab,
  connectFromEditor,
  editInPlace,
  editorTab,
  reuseForServer,
  serverEditorTab,
} from "../../src/tabs/core/tab-changes";
import type { TabRecord } from "../../src/tabs/core/tab-record";

const CONNECTION: ConnectionSettings = {
  name: "db",
  host: "db.example",
  port: 22,
  username: "ops",
  authentication: "password",
  keyPath: "",
};

const terminal = (extra: Partial<TabRecord> = {}): TabRecord => ({
  id: "t1",
  title: "old",
  kind: "terminal",
  directory: "/srv",
  recovery: { reconnecting: true },
  ...extra,
});

describe("tab changes", () => {
  it("opens an editor of a saved record, or of a new one in its folder", () => {
    expect(editorTab("t1", "command", "c1", "n1", "f1").editor).toEqual({ type: "command", entityId: "c1", create: false, folderId: "f1" });
    expect(editorTab("t1", "server", undefined, "n1", null)).toEqual({
      id: "t1",
      title: null,
      kind: "editor",
      editor: { type: "server", entityId: "n1", create: true, folderId: null },
    });
    expect(codexConnectionTab("t2", "n2", "op-1")).toMatchObject({
      codexOperationId: "op-1",
      editor: { type: "server", entityId: "n2", create: true, folderId: null },
    });
  });

  it("reuses an empty terminal tab for a saved server without what it held", () => {
    const tab = terminal({ connection: CONNECTION });
    reuseForServer(tab, "s1");
    expect(tab).toEqual({ id: "t1", title: null, kind: "terminal", serverId: "s1" });
  });

  it.each([
    ["a saved server", true, { serverId: "s1" }],
    ["an unsaved connection", false, { connection: CONNECTION }],
  ] as const)("turns a server editor that connects into the terminal tab of %s", (_name, saved, target) => {
    const tab: TabRecord = {
      ...terminal({ kind: "editor", serverId: "other" }),
      editor: { type: "server", entityId: "s1", create: false, folderId: null },
    };
    connectFromEditor(tab, CONNECTION, saved);
    expect(tab).toEqual({ id: "t1", title: "db", kind: "terminal", ...target });
  });

  it("finds the saved server's editor in another tab", () => {
    const editor: TabRecord = { id: "e1", title: null, kind: "editor", editor: { type: "server", entityId: "s1", create: false, folderId: null } };
    const command: TabRecord = { id: "e2", title: null, kind: "editor", editor: { type: "command", entityId: "s1", create: false, folderId: null } };
    expect(serverEditorTab([command, editor], "s1")).toBe(editor);
    expect(serverEditorTab([command], "s1")).toBeUndefined();
  });

  it("edits a saved server's tab as that server, an unsaved one as a draft, keeping nothing of the session", () => {
    const saved = terminal({ serverId: "s1", codexOperationId: "op" });
    editInPlace(saved, CONNECTION, "n1");
    expect(saved).toEqual({
      id: "t1",
      title: null,
      kind: "editor",
      editor: { type: "server", entityId: "s1", create: false, folderId: null },
    });
    const unsaved = terminal({ connection: CONNECTION });
    editInPlace(unsaved, CONNECTION, "n1");
    expect(unsaved.editor).toMatchObject({ type: "server", entityId: "n1", create: true, draft: { host: "db.example", port: "22" } });
    expect(unsaved.connection).toBeUndefined();
  });
});
