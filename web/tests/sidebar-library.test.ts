import { beforeEach, describe, expect, it, vi } from "vitest";
import { createLibrarySidebar, type LibrarySidebarOptions, type LibraryView } from "../src/sidebar";
import type { LibraryAction } from "../src/library";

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
