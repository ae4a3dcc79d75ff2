import { beforeEach, describe, expect, it, vi } from "vitest";
import { createLibrarySidebar, type LibrarySidebarOptions, type LibraryView } from "../../src/sidebar";
import type { LibraryAction } from "../../src/library";

function view(): LibraryView {
  return {
    version: 1,
    folders: [
      { id: "f1", name: "Deploy" },
      { id: "f2", name: "Logs" },
    ],
    commands: [
      { id: "a", name: "Alpha", command: "echo a", description: "", folderId: null },
      { id: "b", name: "", command: "tail -f\n  /var/log/x", description: "", folderId: "f1" },
      { id: "c", name: "Gamma", command: "echo c", description: "watch", folderId: "f1" },
      { id: "d", name: "Delta", command: "echo d", description: "", folderId: "f1" },
    ],
  };
}

interface Harness {
  saved: LibraryAction[];
  edited: Array<[string | undefined, string | null]>;
  notify: () => void;
  root: HTMLElement;
}

function build(overrides: Partial<LibrarySidebarOptions> = {}): Harness {
  document.body.replaceChildren();
  const root = document.createElement("section");
  root.id = "test-sidebar";
  document.body.append(root);
  const harness: Harness = { saved: [], edited: [], notify: () => undefined, root };
  let current = view();
  createLibrarySidebar({
    sidebarId: "test-sidebar",
    title: "commandsPanelTitle" as never,
    read: () => current,
    save: vi.fn(async (action: LibraryAction) => {
      harness.saved.push(action);
      if (action.type === "delete-command") current = { ...current, commands: current.commands.filter((item) => item.id !== action.id) };
      return current;
    }),
    subscribe: (callback) => {
      harness.notify = callback;
    },
    editItem: (id, folderId) => harness.edited.push([id, folderId]),
    ...overrides,
  });
  return harness;
}

const groups = (root: HTMLElement): string[] =>
  Array.from(root.querySelectorAll(".command-folder-name")).map((element) => element.textContent ?? "");
const rows = (root: HTMLElement): string[] =>
  Array.from(root.querySelectorAll(".saved-command")).map((element) => (element as HTMLElement).dataset.commandId ?? "");

function menuEntries(): string[] {
  return Array.from(document.querySelectorAll(".command-menu button")).map((button) => button.textContent ?? "");
}

function openRowMenu(root: HTMLElement, id: string): void {
  const row = root.querySelector(`.saved-command[data-command-id="${id}"]`) as HTMLElement;
  (row.querySelector('button[aria-haspopup="menu"]') as HTMLButtonElement).click();
}

function chooseMenu(label: string): void {
  const button = Array.from(document.querySelectorAll(".command-menu button")).find((entry) => entry.textContent === label);
  (button as HTMLButtonElement).click();
}

describe("library sidebar", () => {
  beforeEach(() => {
    localStorage.clear();
  });

  it("draws the group without folder first, then the folders, with counts and one-line labels", () => {
    const { root } = build();
    expect(groups(root)).toEqual(["Without folder", "Deploy", "Logs"]);
    expect(Array.from(root.querySelectorAll(".command-count")).map((element) => element.textContent)).toEqual(["1", "3", "0"]);
    const code = root.querySelector('.saved-command[data-command-id="b"] .command-label') as HTMLElement;
    expect(code.textContent).toBe("tail -f /var/log/x");
    expect(code.classList.contains("command-label-code")).toBe(true);
    expect(root.querySelector("#test-sidebar-folder-default")).not.toBeNull();
    expect(root.querySelector(".command-empty-folder")?.textContent).toBe("No commands");
  });

  it("searches names, commands and descriptions, and folder names show their whole folder", () => {
    const { root } = build();
    const search = root.querySelector('input[type="search"]') as HTMLInputElement;
    search.value = "watch";
    search.dispatchEvent(new Event("input"));
    expect(rows(root)).toEqual(["c"]);
    search.value = "LOGS";
    search.dispatchEvent(new Event("input"));
    expect(groups(root)).toEqual(["Logs"]);
    search.value = "nothing at all";
    search.dispatchEvent(new Event("input"));
    expect(root.querySelector(".commands-empty")?.textContent).toBe("No commands found");
  });

  it("moves an item by menu: down from the second-to-last goes to the end, up from the first does nothing", async () => {
    const harness = build();
    openRowMenu(harness.root, "c");
    chooseMenu("Move down");
    await Promise.resolve();
    expect(harness.saved).toEqual([{ type: "move-command", id: "c", folderId: "f1" }]);
    openRowMenu(harness.root, "b");
    chooseMenu("Move up");
    openRowMenu(harness.root, "b");
    chooseMenu("Move down");
    await Promise.resolve();
    expect(harness.saved[1]).toEqual({ type: "move-command", id: "b", folderId: "f1", beforeId: "d" });
  });

  it("puts delete last behind a separator and leaves duplicate out when not allowed", () => {
    const harness = build({
      allowDuplicate: false,
      actions: () => [
        { key: "editServer" as never, icon: "edit", disabled: false, run: () => undefined },
        { key: "connectNewTab" as never, icon: "newTab", disabled: true, run: () => undefined },
        { key: "connectServer" as never, icon: "connect", disabled: false, run: () => undefined },
      ],
    });
    openRowMenu(harness.root, "a");
    expect(menuEntries()).toEqual(["Edit command", "Connect", "Move up", "Move down", "Delete command"]);
    expect(document.querySelector(".command-menu .command-menu-separator")?.nextElementSibling?.textContent).toBe("Delete command");
  });

  it("confirms a delete, counting every item of a folder, and saves it", async () => {
    const harness = build();
    const folderMore = harness.root.querySelector(".command-folder-more") as HTMLButtonElement;
    folderMore.click();
    chooseMenu("Delete folder");
    const dialog = document.querySelector("dialog.command-confirmation[open]") as HTMLDialogElement;
    expect(dialog.querySelector(".command-delete-prompt")?.textContent).toBe(
      "Delete “Deploy” and all commands inside (3)? This cannot be undone.",
    );
    dialog.close();
    openRowMenu(harness.root, "a");
    chooseMenu("Delete command");
    const confirm = document.querySelector("dialog.command-confirmation[open] .destructive") as HTMLButtonElement;
    confirm.click();
    await vi.waitFor(() => expect(rows(harness.root)).not.toContain("a"));
    expect(harness.saved).toEqual([{ type: "delete-command", id: "a" }]);
  });

  it("shows a failure that follows a written delete in the sidebar once its dialog has closed", async () => {
    let current = view();
    const harness = build({
      read: () => current,
      save: async () => {
        current = { ...current, commands: current.commands.filter((item) => item.id !== "a") };
        harness.notify();
        throw "secrets-not-removed";
      },
    });
    openRowMenu(harness.root, "a");
    chooseMenu("Delete command");
    (document.querySelector("dialog.command-confirmation[open] .destructive") as HTMLButtonElement).click();
    const error = harness.root.querySelector(".commands-error") as HTMLElement;
    await vi.waitFor(() => expect(error.hidden).toBe(false));
    // It says what happened: deleted, with the secrets left for later.
    expect(error.textContent).toMatch(/^Deleted, but .* removes them the next time it starts/);
    expect(document.querySelector("dialog.command-confirmation[open]")).toBeNull();
    expect(rows(harness.root)).not.toContain("a");
  });

  it("refuses a blank folder name and saves a trimmed one", async () => {
    const harness = build();
    (harness.root.querySelector("#test-sidebar-add-folder") as HTMLButtonElement).click();
    const name = document.querySelector("#test-sidebar-folder-name") as HTMLInputElement;
    const form = name.form as HTMLFormElement;
    name.value = "   ";
    form.dispatchEvent(new Event("submit", { cancelable: true }));
    expect(name.validationMessage).toBe("Enter a folder name.");
    expect(harness.saved).toEqual([]);
    name.value = "  New  ";
    name.dispatchEvent(new Event("input"));
    form.dispatchEvent(new Event("submit", { cancelable: true }));
    await vi.waitFor(() => expect(harness.saved).toHaveLength(1));
    expect(harness.saved[0]).toMatchObject({ type: "save-folder", create: true, item: { name: "New" } });
  });

  it("shows a failed read, disables adding and keeps the last good view", () => {
    let fail = false;
    const harness = build({
      read: () => {
        if (fail) throw "missing-item";
        return view();
      },
      messages: { commandMissing: "serverMissing" },
    });
    fail = true;
    harness.notify();
    const error = harness.root.querySelector(".commands-error") as HTMLElement;
    expect(error.hidden).toBe(false);
    expect(error.textContent).toBe("This server has changed or was deleted in another window.");
    expect((harness.root.querySelector("#test-sidebar-add-folder") as HTMLButtonElement).disabled).toBe(true);
    expect(rows(harness.root)).toEqual(["a", "b", "c", "d"]);
    (harness.root.querySelector(".command-label") as HTMLButtonElement).click();
    expect(harness.edited).toEqual([]);
  });

  it("wraps server rows and shows the connect action's button", () => {
    const harness = build({
      serverRows: true,
      actions: () => [{ key: "connectServer" as never, icon: "connect", disabled: true, run: () => undefined }],
    });
    const bookmark = harness.root.querySelector(".server-bookmark") as HTMLElement;
    expect(bookmark.querySelector(".saved-command.saved-server")).not.toBeNull();
    expect((bookmark.querySelector(".server-connect") as HTMLButtonElement).disabled).toBe(true);
    (bookmark.querySelector(".command-label") as HTMLButtonElement).click();
    expect(harness.edited).toEqual([["a", null]]);
  });
});

describe("library sidebar drag and drop", () => {
  const rect = (top: number, bottom: number) =>
    ({ left: 0, right: 200, top, bottom, width: 200, height: bottom - top, x: 0, y: top }) as DOMRect;

  // Every folder row and row is 20 pixels high, one under the other; the list is 400 high.
  function layOut(root: HTMLElement): void {
    const rects = new Map<Element, DOMRect>();
    let y = 0;
    for (const section of root.querySelectorAll(".commands-list > .command-group")) {
      const top = y;
      rects.set(section.querySelector(".command-folder-row") as Element, rect(y, (y += 20)));
      for (const row of section.querySelectorAll(".saved-command")) rects.set(row, rect(y, (y += 20)));
      rects.set(section, rect(top, y));
    }
    rects.set(root.querySelector(".commands-list") as Element, rect(0, 400));
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      return rects.get(this) ?? rect(0, 0);
    });
  }

  const pointer = (type: string, target: EventTarget, y: number, extra: Record<string, unknown> = {}) => {
    const event = new PointerEvent(type, { bubbles: true, cancelable: true, clientX: 50, clientY: y, button: 0, pointerId: 1, isPrimary: true, ...extra });
    target.dispatchEvent(event);
  };
  const rowLabel = (root: HTMLElement, id: string) =>
    root.querySelector(`.saved-command[data-command-id="${id}"] .command-label`) as HTMLElement;
  const folderRow = (root: HTMLElement, id: string) =>
    root.querySelector(`.command-folder-row[data-folder-id="${id}"]`) as HTMLElement;

  function drag(root: HTMLElement, from: HTMLElement, fromY: number, toY: number, finish = true): void {
    layOut(root);
    pointer("pointerdown", from, fromY);
    pointer("pointermove", window, fromY + 2);
    pointer("pointermove", window, toY);
    if (finish) pointer("pointerup", window, toY);
  }

  beforeEach(() => {
    vi.restoreAllMocks();
    vi.stubGlobal("requestAnimationFrame", () => 1);
    vi.stubGlobal("cancelAnimationFrame", () => undefined);
  });

  it.each([
    ["above the middle of a row puts it before that row", 85, { folderId: "f1", beforeId: "c" }],
    ["below the last row of a folder puts it at that folder's end", 118, { folderId: "f1", beforeId: null }],
    ["on a folder row puts it at that folder's end", 130, { folderId: "f2", beforeId: null }],
  ])("dropping an item %s", async (_name, toY, target) => {
    const { root, saved } = build();
    drag(root, rowLabel(root, "a"), 30, toY);
    await Promise.resolve();
    expect(saved).toEqual([{ type: "move-command", id: "a", ...target }]);
    expect(document.querySelector(".command-sort-preview")).toBeNull();
    expect(document.body.classList.contains("command-sorting")).toBe(false);
  });

  it("drops a folder among the folders", async () => {
    const { root, saved } = build();
    drag(root, folderRow(root, "f2"), 130, 45);
    await Promise.resolve();
    expect(saved).toEqual([{ type: "move-folder", id: "f2", beforeId: "f1" }]);
  });

  it("treats 4 pixels as a click and swallows the click after a real drag", () => {
    const { root, saved, edited } = build();
    layOut(root);
    pointer("pointerdown", rowLabel(root, "a"), 30);
    pointer("pointermove", window, 34);
    pointer("pointerup", window, 34);
    rowLabel(root, "a").click();
    expect(saved).toEqual([]);
    expect(edited).toEqual([["a", null]]);
    drag(root, rowLabel(root, "a"), 30, 35);
    rowLabel(root, "a").click();
    expect(edited).toHaveLength(1);
  });

  it.each([
    ["Escape", (_root: HTMLElement, _notify: () => void) => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }))],
    ["a change in another window", (_root: HTMLElement, notify: () => void) => notify()],
    ["losing the focus", () => window.dispatchEvent(new Event("blur"))],
    ["a release outside the list", () => undefined, 500],
  ])("saves nothing after %s", async (_name, interrupt, releaseY = 85) => {
    const harness = build();
    drag(harness.root, rowLabel(harness.root, "a"), 30, 85, false);
    expect(document.querySelector(".command-sort-preview")).not.toBeNull();
    interrupt(harness.root, harness.notify);
    pointer("pointerup", window, releaseY);
    await Promise.resolve();
    expect(harness.saved).toEqual([]);
    expect(document.querySelector(".command-insertion-line")).toBeNull();
  });

  it("starts no drag while the search field holds text", () => {
    const { root, saved } = build();
    const search = root.querySelector("input[type=search]") as HTMLInputElement;
    search.value = "a";
    search.dispatchEvent(new Event("input"));
    drag(root, rowLabel(root, "a"), 30, 85);
    expect(saved).toEqual([]);
    expect(document.querySelector(".command-sort-preview")).toBeNull();
  });
});
