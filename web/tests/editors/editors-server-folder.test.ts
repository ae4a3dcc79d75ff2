import { describe, expect, it, vi } from "vitest";

const store = vi.hoisted(() => ({
  folders: [{ id: "f1", name: "Production" }],
  changeServers: vi.fn(),
}));
vi.mock("../../src/servers/server-store", () => ({
  readServers: () => ({ version: 1, folders: store.folders, servers: [] }),
  changeServers: store.changeServers,
  subscribeServers: () => () => undefined,
}));

import { createServerFolderEditor } from "../../src/editors/server-folder-editor";
import type { TabManager } from "../../src/tabs/core/tab-manager-types";
import type { TabRecord } from "../../src/tabs/core/tab-record";

function fakeTabs() {
  const guards = new Map<string, unknown>();
  return {
    titles: [] as Array<string | null>,
    guards,
    setTitle(_id: string, title: string | null) {
      this.titles.push(title);
    },
    close: vi.fn(async () => undefined),
    openEditor: vi.fn(),
    setEditorTransferGuard: (id: string, guard?: unknown) => (guard ? guards.set(id, guard) : guards.delete(id)),
  };
}

function type(input: HTMLInputElement, text: string): void {
  input.value = text;
  input.dispatchEvent(new Event("input"));
}

describe("server folder editor", () => {
  it("names a new folder, keeps the draft on the tab and saves the trimmed name", async () => {
    store.changeServers.mockResolvedValue(undefined);
    const tab: TabRecord = { id: "t1", title: null, kind: "editor", editor: { type: "server-folder", entityId: "n1", create: true, folderId: null } };
    const tabs = fakeTabs();
    const container = document.createElement("div");
    const page = createServerFolderEditor(tab, tabs as unknown as TabManager, container);
    const input = container.querySelector<HTMLInputElement>("#folder-t1")!;
    expect(container.querySelector("h2")?.textContent).toBe("New folder");
    expect(container.querySelector(".codex-bookmark-access")).toBeNull();
    expect(tabs.titles.at(-1)).toBe("New folder");
    type(input, "  Staging ");
    expect(tab.editor?.draft).toEqual({ name: "  Staging " });
    expect(tab.editor?.dirty).toBe(true);
    expect(tabs.titles.at(-1)).toBe("  Staging ");
    container.querySelector("form")!.dispatchEvent(new Event("submit", { cancelable: true }));
    expect(store.changeServers).toHaveBeenCalledWith({ type: "save-folder", create: true, item: { id: "n1", name: "Staging" } });
    expect(input.readOnly).toBe(true);
    await vi.waitFor(() => expect(input.readOnly).toBe(false));
    expect(input.value).toBe("Staging");
    expect(tab.editor?.create).toBe(false);
    expect(tab.editor?.dirty).toBe(false);
    expect(container.querySelector("h2")?.textContent).toBe("Edit folder");
    const access = container.querySelector(".editor-body .codex-bookmark-access")!;
    expect(access).not.toBeNull();
    container.querySelector<HTMLButtonElement>(".folder-add-server")!.click();
    expect(tabs.openEditor).toHaveBeenCalledWith("server", undefined, "n1");
    page.dispose();
    expect(access.isConnected).toBe(false);
    expect(tabs.guards.size).toBe(0);
  });

  it("shows the storage error when the save is refused and refuses a folder that is gone", async () => {
    store.changeServers.mockRejectedValue("invalid-library");
    const tab: TabRecord = { id: "t2", title: null, kind: "editor", editor: { type: "server-folder", entityId: "f1", create: false, folderId: null } };
    const container = document.createElement("div");
    createServerFolderEditor(tab, fakeTabs() as unknown as TabManager, container);
    expect(container.querySelector<HTMLInputElement>("input")!.value).toBe("Production");
    expect(container.querySelectorAll(".codex-bookmark-access")).toHaveLength(1);
    container.querySelector("form")!.dispatchEvent(new Event("submit", { cancelable: true }));
    const error = container.querySelector<HTMLElement>(".editor-actions .settings-error")!;
    await vi.waitFor(() => expect(error.hidden).toBe(false));
    expect(error.textContent).toBe("Could not load or save servers. Your existing library has not been overwritten.");
    const gone: TabRecord = { id: "t3", title: null, kind: "editor", editor: { type: "server-folder", entityId: "zz", create: false, folderId: null } };
    expect(() => createServerFolderEditor(gone, fakeTabs() as unknown as TabManager, document.createElement("div"))).toThrow();
  });

  it("shows Cancel and Save as the application's command buttons, Save as the primary one", async () => {
    const tab: TabRecord = { id: "t4", title: null, kind: "editor", editor: { type: "server-folder", entityId: "f1", create: false, folderId: null } };
    const tabs = fakeTabs();
    const container = document.createElement("div");
    createServerFolderEditor(tab, tabs as unknown as TabManager, container);
    const [cancel, save] = [...container.querySelectorAll<HTMLButtonElement>(".editor-actions button")];
    expect([cancel.textContent, [...cancel.classList]]).toEqual(["Cancel", ["command-button"]]);
    expect([save.textContent, [...save.classList].sort()]).toEqual(["Save", ["command-button", "primary"]]);
    cancel.click();
    expect(tabs.close).toHaveBeenCalledWith("t4");
  });
});
