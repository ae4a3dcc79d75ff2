import { describe, expect, it } from "vitest";
import { createLibrarySidebar, type LibraryView } from "../src/sidebar";
import { createServerTabList, groupEntries, lineLabel, localEntries, type ServerTabEntry } from "../src/servers/server-tab-list";
import type { TabManager } from "../src/tabs/core/tab-manager-types";
import type { TabRecord } from "../src/tabs/core/tab-record";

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
