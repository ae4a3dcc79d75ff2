// @vitest-environment node
// The library sidebar's row and menu rules, without a DOM.
import { describe, expect, it } from "vitest";
import {
  folderBinding,
  folderHeading,
  foldersInScope,
  itemMenuEntries,
  rowName,
  type ActionRecord,
} from "../../src/sidebar/core/sidebar-rows";

const FOLDERS = [
  { id: "any", name: "Everywhere" },
  { id: "s1", name: "Only s1", serverId: "s1" },
  { id: "g1", name: "Only group g1", serverFolderId: "g1" },
];

const action = (key: ActionRecord["key"], disabled = false): ActionRecord => ({ key, icon: "play", disabled, run: () => undefined });

describe("library sidebar rows", () => {
  it.each([
    ["no server", {}, ["any"]],
    ["server s1", { serverId: "s1" }, ["any", "s1"]],
    ["server s2 in group g1", { serverId: "s2", serverFolderId: "g1" }, ["any", "g1"]],
  ])("shows the folders of %s", (_name, scope, ids) => {
    expect(foldersInScope(FOLDERS, scope).map((folder) => folder.id)).toEqual(ids);
  });

  it("names what a folder is bound to, in its heading only while every folder shows", () => {
    expect(FOLDERS.map(folderBinding)).toEqual([undefined, { kind: "server", id: "s1" }, { kind: "folder", id: "g1" }]);
    expect(folderHeading("Deploy", "db", true)).toBe("Deploy · db");
    expect(folderHeading("Deploy", "db", false)).toBe("Deploy");
    expect(folderHeading("Deploy", undefined, true)).toBe("Deploy");
  });

  it("shows a multi-line command on one line", () => {
    expect(rowName({ id: "c", name: "", command: "cd /srv \n  make\r\nmake install", description: "", folderId: null })).toBe(
      "cd /srv make make install",
    );
    expect(rowName({ id: "c", name: "Build", command: "make\nmake install", description: "", folderId: null })).toBe("Build");
  });

  it("offers edit, the actions that may run but the library's own edit, duplicate where allowed, the moves and delete", () => {
    const run = action("executeCommand");
    const kinds = (entries: ReturnType<typeof itemMenuEntries>) =>
      entries.map((entry) => (entry.kind === "action" ? entry.action.key : entry.kind));
    expect(kinds(itemMenuEntries([action("editServer"), run, action("connectServer", true)], true))).toEqual([
      "edit",
      "executeCommand",
      "duplicate",
      "up",
      "down",
      "delete",
    ]);
    expect(kinds(itemMenuEntries([], false))).toEqual(["edit", "up", "down", "delete"]);
  });
});
