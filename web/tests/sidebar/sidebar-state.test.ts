import { describe, expect, it } from "vitest";
import type { LibraryAction } from "../../src/library";
import { folderMoveAction, itemMoveAction, listGroups } from "../../src/sidebar/core/sidebar-listing";
import {
  allOpen,
  initialSidebarState,
  sidebarTransition,
  type SidebarInput,
  type SidebarState,
} from "../../src/sidebar/core/sidebar-state";
import type { LibraryView } from "../../src/sidebar/sidebar-types";

const VIEW: LibraryView = {
  version: 1,
  folders: [
    { id: "f1", name: "Deploy" },
    { id: "f2", name: "Logs" },
    { id: "f3", name: "Empty" },
  ],
  commands: [
    { id: "a", name: "Alpha", command: "echo a", description: "", folderId: null },
    { id: "b", name: "Beta", command: "tail -f /var/log/x", description: "", folderId: "f1" },
    { id: "c", name: "Gamma", command: "echo c", description: "watch", folderId: "f1" },
    { id: "d", name: "Delta", command: "echo d", description: "", folderId: "f1" },
    { id: "e", name: "Eps", command: "journalctl", description: "", folderId: "f2" },
  ],
};
const WITHOUT_C: LibraryView = { ...VIEW, commands: VIEW.commands.filter((item) => item.id !== "c") };

const keys = (set: ReadonlySet<string>): string[] => [...set].sort();

describe("library sidebar state", () => {
  const cases: Array<{
    name: string;
    inputs: SidebarInput[];
    expected: Partial<Record<"loadFailed" | "saving", boolean>> &
      Partial<Record<"collapsedBrowsing" | "collapsedSearching" | "openPreviews", string[]>> & { view?: LibraryView };
  }> = [
    {
      name: "a failed read keeps the last good view until a read succeeds",
      inputs: [{ type: "loaded", view: VIEW }, { type: "load-failed" }],
      expected: { view: VIEW, loadFailed: true },
    },
    {
      name: "a good read clears the failure",
      inputs: [{ type: "load-failed" }, { type: "loaded", view: VIEW }],
      expected: { view: VIEW, loadFailed: false },
    },
    {
      name: "saving runs from its start to its end; the saved view replaces the old one",
      inputs: [{ type: "loaded", view: VIEW }, { type: "save-started" }, { type: "saved", view: WITHOUT_C }],
      expected: { saving: true, view: WITHOUT_C },
    },
    {
      name: "a view without an item forgets its open preview",
      inputs: [
        { type: "loaded", view: VIEW },
        { type: "toggle-preview", id: "c" },
        { type: "toggle-preview", id: "a" },
        { type: "save-started" },
        { type: "saved", view: WITHOUT_C },
        { type: "save-ended" },
      ],
      expected: { saving: false, openPreviews: ["a"] },
    },
    {
      name: "a preview toggles closed again",
      inputs: [
        { type: "toggle-preview", id: "a" },
        { type: "toggle-preview", id: "a" },
      ],
      expected: { openPreviews: [] },
    },
    {
      name: "folding while browsing and while searching are kept apart",
      inputs: [
        { type: "toggle-folder", key: "f1", searching: false },
        { type: "toggle-folder", key: "f2", searching: true },
        { type: "toggle-folder", key: "", searching: true },
        { type: "toggle-folder", key: "f2", searching: true },
      ],
      expected: { collapsedBrowsing: ["f1"], collapsedSearching: [""] },
    },
    {
      name: "a new search opens every folder of the search again, not of browsing",
      inputs: [
        { type: "toggle-folder", key: "f1", searching: false },
        { type: "toggle-folder", key: "f2", searching: true },
        { type: "search-changed" },
      ],
      expected: { collapsedBrowsing: ["f1"], collapsedSearching: [] },
    },
    {
      name: "toggling all with one folded opens them all",
      inputs: [
        { type: "toggle-folder", key: "f1", searching: false },
        { type: "toggle-all", keys: ["", "f1", "f2"], searching: false },
      ],
      expected: { collapsedBrowsing: [] },
    },
    {
      name: "toggling all with all open folds the drawn ones only",
      inputs: [{ type: "toggle-all", keys: ["", "f2"], searching: true }],
      expected: { collapsedBrowsing: [], collapsedSearching: ["", "f2"] },
    },
  ];

  it.each(cases)("$name", ({ inputs, expected }) => {
    let state: SidebarState = initialSidebarState();
    for (const input of inputs) {
      const previous = state;
      const snapshot = structuredClone(previous);
      state = sidebarTransition(previous, input);
      expect(previous, "the transition leaves its input state as it was").toEqual(snapshot);
    }
    const { view, loadFailed, saving, collapsedBrowsing, collapsedSearching, openPreviews } = expected;
    if (view) expect(state.view).toEqual(view);
    if (loadFailed !== undefined) expect(state.loadFailed).toBe(loadFailed);
    if (saving !== undefined) expect(state.saving).toBe(saving);
    if (collapsedBrowsing) expect(keys(state.collapsedBrowsing)).toEqual(collapsedBrowsing);
    if (collapsedSearching) expect(keys(state.collapsedSearching)).toEqual(collapsedSearching);
    if (openPreviews) expect(keys(state.openPreviews)).toEqual(openPreviews);
  });

  it("counts folders as all open only when none of the given ones is folded", () => {
    const state = sidebarTransition(initialSidebarState(), { type: "toggle-folder", key: "f1", searching: false });
    expect(allOpen(state, ["", "f1"], false)).toBe(false);
    expect(allOpen(state, ["", "f2"], false)).toBe(true);
    expect(allOpen(state, ["f1"], true)).toBe(true);
  });
});

describe("library sidebar listing", () => {
  const nameOf = (folderId: string | null): string =>
    folderId === null ? "Ungrouped" : (VIEW.folders.find((folder) => folder.id === folderId)?.name ?? "");
  const listed = (query: string, folders = VIEW.folders): Array<[string, string[]]> =>
    listGroups(VIEW, folders, query, nameOf).map((group) => [group.key, group.items.map((item) => item.id)]);

  it.each([
    [
      "no search lists every group, the one without folder first, empty folders too",
      "",
      [
        ["", ["a"]],
        ["f1", ["b", "c", "d"]],
        ["f2", ["e"]],
        ["f3", []],
      ],
    ],
    ["a search matches names, commands and descriptions", "watch", [["f1", ["c"]]]],
    ["a command text matches", "journal", [["f2", ["e"]]]],
    ["a folder whose name matches keeps all its items", "deploy", [["f1", ["b", "c", "d"]]]],
    ["a matching empty folder is listed", "empty", [["f3", []]]],
    ["nothing matches", "zzz", []],
  ] as Array<[string, string, Array<[string, string[]]>]>)("%s", (_name, query, expected) => {
    expect(listed(query)).toEqual(expected);
  });

  it("lists only the folders it is given", () => {
    expect(listed("", [VIEW.folders[1] as LibraryView["folders"][number]])).toEqual([
      ["", ["a"]],
      ["f2", ["e"]],
    ]);
  });

  it.each([
    ["an item up from the first place stays", "b", -1, undefined],
    ["an item down from the last place stays", "d", 1, undefined],
    [
      "an item up goes before its previous sibling",
      "c",
      -1,
      { type: "move-command", id: "c", folderId: "f1", beforeId: "b" },
    ],
    ["an item down from the second-to-last goes to the end", "c", 1, { type: "move-command", id: "c", folderId: "f1" }],
    [
      "an item down goes before the sibling after next",
      "b",
      1,
      { type: "move-command", id: "b", folderId: "f1", beforeId: "d" },
    ],
    ["an item alone in its group stays", "a", 1, undefined],
  ] as Array<[string, string, -1 | 1, LibraryAction | undefined]>)("%s", (_name, id, step, expected) => {
    const item = VIEW.commands.find((entry) => entry.id === id);
    if (!item) throw new Error("no item");
    expect(itemMoveAction(VIEW, item, step)).toEqual(expected);
  });

  it.each([
    ["a folder up from the first place stays", "f1", -1, undefined],
    ["a folder down goes before the folder after next", "f1", 1, { type: "move-folder", id: "f1", beforeId: "f3" }],
    ["a folder down from the second-to-last goes to the end", "f2", 1, { type: "move-folder", id: "f2" }],
    ["a folder up goes before its previous sibling", "f3", -1, { type: "move-folder", id: "f3", beforeId: "f2" }],
    ["a folder not listed stays", "f9", 1, undefined],
  ] as Array<[string, string, -1 | 1, LibraryAction | undefined]>)("%s", (_name, id, step, expected) => {
    expect(folderMoveAction(VIEW.folders, id, step)).toEqual(expected);
  });
});
