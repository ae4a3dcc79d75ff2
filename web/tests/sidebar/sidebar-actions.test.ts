// @vitest-environment node
// The library sidebar's rules about what a user may do, without a DOM.
import { describe, expect, it } from "vitest";
import {
  boundName,
  connectAction,
  duplicateAction,
  foldAllToggle,
  FOLDER_MENU,
  mayChange,
  mayDrag,
  playAction,
  shownFolders,
} from "../../src/sidebar/core/sidebar-actions";
import type { ActionRecord } from "../../src/sidebar/core/sidebar-rows";

const FOLDERS = [
  { id: "f1", name: "Everywhere" },
  { id: "f2", name: "Web only", serverId: "s1" },
  { id: "f3", name: "Other server", serverId: "s2" },
  { id: "f4", name: "Production folder", serverFolderId: "g1" },
];

const action = (key: ActionRecord["key"], disabled = false): ActionRecord => ({ key, icon: "play", disabled, run: () => undefined });

describe("library sidebar actions", () => {
  it.each([
    { saving: false, loadFailed: false, change: true, dragSearching: false, drag: true },
    { saving: true, loadFailed: false, change: false, dragSearching: false, drag: false },
    { saving: false, loadFailed: true, change: false, dragSearching: false, drag: true },
    { saving: false, loadFailed: false, change: true, dragSearching: true, drag: false },
  ])("saving $saving, unread $loadFailed: changes $change, drags $drag", ({ saving, loadFailed, change, dragSearching, drag }) => {
    expect(mayChange({ saving, loadFailed })).toBe(change);
    expect(mayDrag({ saving }, dragSearching)).toBe(drag);
  });

  it.each([
    { name: "without a scope", scope: undefined, showAll: false, ids: ["f1", "f2", "f3", "f4"] },
    { name: "for the active server", scope: { serverId: "s1" }, showAll: false, ids: ["f1", "f2"] },
    { name: "for a server in a folder", scope: { serverId: "s2", serverFolderId: "g1" }, showAll: false, ids: ["f1", "f3", "f4"] },
    { name: "with all asked for", scope: { serverId: "s1" }, showAll: true, ids: ["f1", "f2", "f3", "f4"] },
  ])("lists the folders $name", ({ scope, showAll, ids }) => {
    expect(shownFolders(FOLDERS, scope, showAll).map((folder) => folder.id)).toEqual(ids);
  });

  it("offers new, edit, the moves and delete on a folder's menu", () => {
    expect(FOLDER_MENU).toEqual(["new", "edit", "up", "down", "delete"]);
  });

  it("duplicates an item under the id it is given", () => {
    const item = { id: "c1", name: "List", command: "ls", description: "d", folderId: "f1" };
    expect(duplicateAction(item, "c2")).toEqual({ type: "save-command", create: true, item: { ...item, id: "c2" } });
    expect(item.id).toBe("c1");
  });

  it.each([
    { folder: FOLDERS[0], servers: () => [{ id: "s1", name: "Web" }], name: undefined },
    { folder: FOLDERS[1], servers: () => [{ id: "s1", name: "Web" }], name: "Web" },
    { folder: FOLDERS[1], servers: () => [], name: "missing" },
    {
      folder: FOLDERS[1],
      servers: () => {
        throw new Error("unreadable");
      },
      name: "missing",
    },
    { folder: FOLDERS[3], servers: () => [], name: "Production" },
  ])("names what folder $folder.id is bound to as $name", ({ folder, servers, name }) => {
    expect(boundName(folder, { servers, folders: () => [{ id: "g1", name: "Production" }] }, "missing")).toBe(name);
  });

  it.each([
    { drawn: 0, everyOpen: false, loadFailed: false, toggle: { action: "expandAllFolders", icon: "expandAll", disabled: true } },
    { drawn: 2, everyOpen: false, loadFailed: false, toggle: { action: "expandAllFolders", icon: "expandAll", disabled: false } },
    { drawn: 2, everyOpen: true, loadFailed: false, toggle: { action: "collapseAllFolders", icon: "collapseAll", disabled: false } },
    { drawn: 2, everyOpen: true, loadFailed: true, toggle: { action: "collapseAllFolders", icon: "collapseAll", disabled: true } },
  ])("turns the heading toggle for $drawn drawn, all open $everyOpen, unread $loadFailed", ({ drawn, everyOpen, loadFailed, toggle }) => {
    expect(foldAllToggle(drawn, everyOpen, loadFailed)).toEqual(toggle);
  });

  it.each([
    { actions: [], disabled: true, found: false },
    { actions: [action("executeCommand", true)], disabled: true, found: true },
    { actions: [action("connectServer"), action("executeCommand")], disabled: false, found: true },
  ])("plays the library's execute action, off without one or a connection", ({ actions, disabled, found }) => {
    const play = playAction(actions);
    expect(play.disabled).toBe(disabled);
    expect(play.action !== undefined).toBe(found);
  });

  it("finds a server row's connect action", () => {
    expect(connectAction([action("executeCommand"), action("connectServer")])?.key).toBe("connectServer");
    expect(connectAction([action("executeCommand")])).toBeUndefined();
  });
});
