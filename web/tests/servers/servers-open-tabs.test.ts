import { describe, expect, it } from "vitest";
import { createLibrarySidebar, type LibraryView } from "../../src/sidebar";
import { createServerTabList } from "../../src/servers/server-tab-list";
import { groupEntries, lineLabel, localEntries, newerSnapshot, reportedTabs, type ServerTabEntry } from "../../src/servers/core/server-tab-entries";
import type { TabManager } from "../../src/tabs/core/tab-manager-types";
import type { TabRecord } from "../../src/tabs/core/tab-record";

const tabsHere: TabRecord[] = [
  { id: "t1", title: "one" },
  { id: "t2", title: "web", serverId: "web" },
  { id: "t3", title: null, kind: "settings" },
  { id: "t4", title: "db", serverId: "db" },
  { id: "t5", title: "web again", serverId: "web", kind: "terminal" },
  { id: "t6", title: "editor", serverId: "web", kind: "editor" },
];

function other(id: string, serverId: string, position: number, window = "terminal-2", windowNumber = 2): ServerTabEntry {
  return { id, serverId, position, window, windowNumber };
}

describe("open server tabs", () => {
  it("takes this window's terminal tabs of saved servers with their place in the strip", () => {
    expect(localEntries(tabsHere, "main").map(({ id, position }) => [id, position])).toEqual([
      ["t2", 2],
      ["t4", 4],
      ["t5", 5],
    ]);
  });

  it("groups local tabs before other windows' ones, drops its own stale entries and repeats", () => {
    const local = localEntries(tabsHere, "main");
    const groups = groupEntries(
      local,
      { revision: 3, entries: [other("old", "web", 1, "main", 1), other("x1", "web", 1), other("t2", "web", 3)] },
      "main",
    );
    expect(groups.get("web")?.map((entry) => entry.id)).toEqual(["t2", "t5", "x1"]);
    expect(groups.get("db")?.map((entry) => entry.id)).toEqual(["t4"]);
    expect(lineLabel(groups.get("web")![0], "main")).toBe("Tab 2");
    expect(lineLabel(groups.get("web")![2], "main")).toBe("Window 2 · Tab 1");
  });

  it.each([
    { name: "a newer list", snapshot: { revision: 4, entries: [] }, taken: true },
    { name: "the same revision again", snapshot: { revision: 3, entries: [] }, taken: false },
    { name: "an older list arriving late", snapshot: { revision: 2, entries: [] }, taken: false },
    { name: "a list without entries", snapshot: { revision: 9 }, taken: false },
    { name: "no list", snapshot: null, taken: false },
  ])("takes $name from the back end: $taken", ({ snapshot, taken }) => {
    expect(newerSnapshot({ revision: 3, entries: [] }, snapshot as never)).toBe(taken);
  });

  it("reports only each tab's id, server and place", () => {
    expect(reportedTabs(tabsHere, "main")).toEqual([
      { id: "t2", serverId: "web", position: 2 },
      { id: "t4", serverId: "db", position: 4 },
      { id: "t5", serverId: "web", position: 5 },
    ]);
  });

  it("shows a badge and a line per tab under each server row", () => {
    document.body.replaceChildren();
    const root = document.createElement("section");
    root.id = "servers-sidebar";
    document.body.append(root);
    const tabs = {
      getTabs: () => tabsHere,
      getActive: () => tabsHere[4],
      onChange: () => () => undefined,
      select: () => undefined,
      close: async () => undefined,
    } as unknown as TabManager;
    const list = createServerTabList(tabs, () => root);
    const view: LibraryView = {
      version: 1,
      folders: [],
      commands: [
        { id: "web", name: "Web", command: "web:22", description: "", folderId: null },
        { id: "mail", name: "Mail", command: "mail:22", description: "", folderId: null },
      ],
    };
    createLibrarySidebar({
      sidebarId: "servers-sidebar",
      title: "serversPanelTitle",
      serverRows: true,
      read: () => view,
      save: async () => view,
      subscribe: () => undefined,
      editItem: () => undefined,
      decorateItem: list.decorateItem,
      onRender: list.redraw,
    });
    const web = root.querySelector<HTMLElement>('.server-bookmark[data-server-id="web"]');
    expect(web).not.toBeNull();
    const badge = web!.querySelector<HTMLElement>(".server-tabs-count")!;
    expect(badge.hidden).toBe(false);
    expect(badge.textContent).toBe("2");
    expect(badge.getAttribute("aria-label")).toBe("Web — open tabs: 2");
    const lines = web!.nextElementSibling as HTMLElement;
    expect(lines.classList.contains("server-tabs-list")).toBe(true);
    const rows = [...lines.querySelectorAll<HTMLElement>(".server-tab-row")];
    expect(rows.map((row) => row.dataset.entry)).toEqual(["preview:t2", "preview:t5"]);
    expect(rows[1].classList.contains("current")).toBe(true);
    expect(rows[1].querySelector(".server-tab-activate")?.getAttribute("aria-label")).toBe("Tab 5, Current");
    const mail = root.querySelector<HTMLElement>('.server-bookmark[data-server-id="mail"]')!;
    expect(mail.querySelector<HTMLElement>(".server-tabs-count")!.hidden).toBe(true);
    expect((mail.nextElementSibling as HTMLElement).hidden).toBe(true);
  });
});
