import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/platform", async () => (await import("../helpers/sessions-fakes")).platformFake);
const confirmAnswer = vi.hoisted(() => ({ value: true, asked: 0 }));
vi.mock("../../src/widgets/confirm-dialog", () => ({
  confirmAction: () => {
    confirmAnswer.asked += 1;
    return Promise.resolve(confirmAnswer.value);
  },
}));

import { createTabStrip } from "../../src/tabs/tab-manager";
import type { TabManager } from "../../src/tabs/core/tab-manager-types";
import { backend, renderShellSkeleton, settle } from "../helpers/sessions-fakes";

const SERVER = { name: "db", host: "db.example", port: 22, username: "ops", authentication: "password" as const, keyPath: "" };

function strip(): HTMLElement {
  return document.getElementById("terminal-tabs") as HTMLElement;
}

function tabButton(tabs: TabManager, index: number): HTMLButtonElement {
  const tab = tabs.getTabs()[index];
  return document.getElementById(`terminal-tab-${tab?.id}`) as HTMLButtonElement;
}

function ids(tabs: TabManager): string[] {
  return tabs.getTabs().map((tab) => tab.id);
}

function threeServerTabs(tabs: TabManager): string[] {
  tabs.openServer("a", false);
  tabs.openServer("b", true);
  tabs.openServer("c", true);
  return ids(tabs);
}

let showServers = 0;
window.addEventListener("kestrovan:show-servers", () => (showServers += 1));

describe("tab manager", () => {
  let tabs: TabManager;

  beforeEach(() => {
    backend.reset();
    backend.inside = false;
    renderShellSkeleton();
    confirmAnswer.value = true;
    confirmAnswer.asked = 0;
    showServers = 0;
    tabs = createTabStrip("<svg></svg>");
  });

  it("starts with one empty tab, drawn with its roles and labels", () => {
    expect(tabs.getTabs()).toHaveLength(1);
    const button = tabButton(tabs, 0);
    expect(button.getAttribute("role")).toBe("tab");
    expect(button.getAttribute("aria-selected")).toBe("true");
    expect(button.tabIndex).toBe(0);
    expect(button.getAttribute("aria-label")).toBe("Empty tab");
    expect(strip().querySelector(".tab-close")?.getAttribute("aria-label")).toBe("Close Empty tab");
    expect(document.getElementById("terminal-panel")?.getAttribute("aria-labelledby")).toBe(button.id);
    expect(showServers).toBe(0);
  });

  it("starts with an incoming tab instead of an empty one", () => {
    renderShellSkeleton();
    const incoming = { id: crypto.randomUUID(), title: "moved", kind: "terminal" as const, connection: SERVER };
    const moved = createTabStrip("", undefined, incoming);
    expect(moved.getTabs()).toEqual([incoming]);
    expect(moved.getActive()).toBe(incoming);
  });

  it("in a window made ahead of need starts empty; the first tab moved in hands over its layout, once", async () => {
    renderShellSkeleton();
    backend.inside = true;
    const layouts: unknown[] = [];
    const spare = createTabStrip("", undefined, undefined, (layout) => void layouts.push(layout));
    expect(spare.getTabs()).toEqual([]);
    await spare.ready;
    // An empty strip has no rectangle the back end would take.
    expect(backend.called("sync_tab_strip")).toEqual([]);
    const send = backend.windowListeners.get("tab-transfer");
    const layout = { leftSidebar: false, rightSidebar: true, statusBar: true };
    const incoming = (id: string) => ({ payload: { transfer: { tab: { id, title: "moved" }, layout }, position: 0 } });
    send?.(incoming("one"));
    await vi.waitFor(() => expect(backend.called("tab_transfer_ready")).toEqual([{ tabId: "one", accepted: true }]));
    expect(backend.called("sync_tab_strip")).toHaveLength(1);
    backend.windowListeners.get("tab-transfer-committed")?.({ payload: "one" });
    send?.(incoming("two"));
    await vi.waitFor(() => expect(backend.called("tab_transfer_ready")).toHaveLength(2));
    expect(ids(spare)).toEqual(["one", "two"]);
    expect(layouts).toEqual([layout]);
  });

  it.each([
    ["the active last of three activates the new last tab", 2, 1],
    ["the active middle tab activates its right neighbour", 1, 1],
  ])("closing %s", async (_name, closing, expected) => {
    const before = threeServerTabs(tabs);
    tabs.select(before[closing] as string);
    await tabs.close(before[closing] as string);
    expect(tabs.getActive()?.id).toBe(ids(tabs)[expected]);
    expect(ids(tabs)).not.toContain(before[closing]);
  });

  it("closing the only tab leaves a new empty tab, focused, without opening the servers sidebar", async () => {
    const [only] = ids(tabs);
    await tabs.close(only as string);
    expect(tabs.getTabs()).toHaveLength(1);
    expect(tabs.getActive()?.id).not.toBe(only);
    expect(document.activeElement).toBe(tabButton(tabs, 0));
    expect(showServers).toBe(0);
  });

  it("the new-tab button appends an empty tab and shows the servers sidebar", () => {
    (document.getElementById("new-terminal") as HTMLButtonElement).click();
    expect(tabs.getTabs()).toHaveLength(2);
    expect(tabs.getActive()).toBe(tabs.getTabs()[1]);
    expect(showServers).toBe(1);
  });

  it("a new server editor replaces the empty active tab in place; a new command editor is appended", () => {
    const [empty] = ids(tabs);
    tabs.openEditor("server");
    expect(ids(tabs)).toEqual([empty]);
    expect(tabs.getActive()?.editor).toMatchObject({ type: "server", create: true, folderId: null });
    tabs.openServer("x", true);
    tabs.select(ids(tabs)[1] as string);
    tabs.getTabs().push({ id: crypto.randomUUID(), title: null });
    tabs.select(ids(tabs)[2] as string);
    tabs.openEditor("command");
    expect(tabs.getTabs()).toHaveLength(4);
    expect(tabs.getActive()?.editor?.type).toBe("command");
  });

  it("opening an editor that exists already selects it", () => {
    const record = crypto.randomUUID();
    tabs.openEditor("command", record);
    const editorId = tabs.getActive()?.id;
    tabs.openEditor("authorization", undefined, "folder-1");
    const newAuthorization = tabs.getActive()?.id;
    tabs.openServer("s", true);
    tabs.openEditor("command", record);
    expect(tabs.getActive()?.id).toBe(editorId);
    tabs.openEditor("authorization", undefined, "folder-1");
    expect(tabs.getActive()?.id).toBe(newAuthorization);
  });

  it("openServer reuses an active empty tab and appends beside a connected one", () => {
    const requests: string[] = [];
    tabs.onConnectRequest((tabId) => requests.push(tabId));
    const [empty] = ids(tabs);
    expect(tabs.openServer("one", false)).toBe(empty);
    expect(tabs.getActive()).toMatchObject({ id: empty, serverId: "one", title: null });
    const second = tabs.openServer("two", false);
    expect(second).not.toBe(empty);
    expect(tabs.getTabs()).toHaveLength(2);
    expect(requests).toEqual([empty, second]);
  });

  it("arrow keys wrap, Home and End jump, and the focus follows", () => {
    const all = threeServerTabs(tabs);
    tabs.select(all[0] as string);
    tabButton(tabs, 0).dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft", bubbles: true }));
    expect(tabs.getActive()?.id).toBe(all[2]);
    expect(document.activeElement).toBe(tabButton(tabs, 2));
    tabButton(tabs, 2).dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
    expect(tabs.getActive()?.id).toBe(all[0]);
    tabButton(tabs, 0).dispatchEvent(new KeyboardEvent("keydown", { key: "End", bubbles: true }));
    expect(tabs.getActive()?.id).toBe(all[2]);
    tabButton(tabs, 2).dispatchEvent(new KeyboardEvent("keydown", { key: "Home", bubbles: true }));
    expect(tabs.getActive()?.id).toBe(all[0]);
  });

  it("clicks select, the close button and a middle click close", async () => {
    const all = threeServerTabs(tabs);
    tabButton(tabs, 0).click();
    expect(tabs.getActive()?.id).toBe(all[0]);
    (strip().querySelectorAll(".tab-close")[1] as HTMLButtonElement).click();
    await settle();
    expect(ids(tabs)).toEqual([all[0], all[2]]);
    strip().children[1]?.dispatchEvent(new MouseEvent("auxclick", { button: 1, bubbles: true }));
    await settle();
    expect(ids(tabs)).toEqual([all[0]]);
  });

  it("asks before closing a dirty editor and keeps it when declined", async () => {
    tabs.openEditor("command");
    const editor = tabs.getActive();
    if (editor?.editor) editor.editor.dirty = true;
    confirmAnswer.value = false;
    await tabs.close(editor?.id as string);
    expect(confirmAnswer.asked).toBe(1);
    expect(tabs.getTabs()).toContain(editor);
    confirmAnswer.value = true;
    await tabs.close(editor?.id as string);
    expect(tabs.getTabs()).not.toContain(editor);
  });

  it("shows the settings page only while the Settings tab is active and announces its closing", async () => {
    const page = document.getElementById("settings-page") as HTMLElement;
    let closed = 0;
    page.addEventListener("settings-tab-closed", () => (closed += 1));
    tabs.openSettings();
    const settings = tabs.getActive();
    expect(page.hidden).toBe(false);
    tabs.openSettings();
    expect(tabs.getTabs().filter((tab) => tab.kind === "settings")).toHaveLength(1);
    tabs.select(ids(tabs)[0] as string);
    expect(page.hidden).toBe(true);
    await tabs.close(settings?.id as string);
    expect(closed).toBe(1);
  });

  it("closeForUpdate keeps only the Settings tab, dirty editors included, and nothing without one", () => {
    tabs.openEditor("command");
    const editor = tabs.getActive();
    if (editor?.editor) editor.editor.dirty = true;
    tabs.closeForUpdate();
    expect(tabs.getTabs()).toHaveLength(2);
    tabs.openSettings();
    tabs.closeForUpdate();
    expect(tabs.getTabs().map((tab) => tab.kind)).toEqual(["settings"]);
  });

  it("editConnection does nothing while the tab's session is active and turns an idle tab into an editor", () => {
    tabs.connectEditor(ids(tabs)[0] as string, SERVER, false);
    expect(tabs.getActive()?.kind).toBeUndefined();
    tabs.openEditor("server");
    const tab = tabs.getActive();
    tabs.connectEditor(tab?.id as string, SERVER, false);
    expect(tab).toMatchObject({ kind: "terminal", title: "db", connection: SERVER });
    tabs.setSessionActive(tab?.id as string, true);
    tabs.editConnection(tab?.id as string, SERVER);
    expect(tab?.kind).toBe("terminal");
    tabs.setSessionActive(tab?.id as string, false);
    tabs.editConnection(tab?.id as string, SERVER);
    expect(tab).toMatchObject({ kind: "editor", editor: { type: "server", create: true } });
    expect(tab?.editor?.draft).toMatchObject({ host: "db.example", port: "22", elevateToRoot: "false" });
    expect(tab?.connection).toBeUndefined();
  });

  it("connectEditor refuses invalid settings and leaves the tab as it was", () => {
    tabs.openEditor("server");
    const tab = tabs.getActive();
    expect(() => tabs.connectEditor(tab?.id as string, { ...SERVER, port: "22" }, false)).toThrow();
    expect(tab?.kind).toBe("editor");
  });

  it("duplicates an empty tab right after it and refuses to duplicate editors", async () => {
    const [first] = ids(tabs);
    await tabs.duplicate(first as string);
    expect(tabs.getTabs()).toHaveLength(2);
    expect(tabs.getActive()?.id).toBe(ids(tabs)[1]);
    tabs.openEditor("command");
    await tabs.duplicate(tabs.getActive()?.id as string);
    expect(tabs.getTabs()).toHaveLength(3);
  });

  it("a failing duplicate removes the copy, selects the source and shows the notice; busy meanwhile", async () => {
    tabs.openServer("s", false);
    const [source] = ids(tabs);
    let finish!: (error: unknown) => void;
    tabs.setDuplicateHandler(() => new Promise((_resolve, reject) => (finish = reject)));
    const running = tabs.duplicate(source as string);
    expect(strip().getAttribute("aria-busy")).toBe("true");
    expect((document.getElementById("new-terminal") as HTMLButtonElement).disabled).toBe(true);
    await tabs.close(source as string);
    expect(tabs.getTabs()).toHaveLength(2);
    finish("The source connection closed.");
    await running;
    expect(ids(tabs)).toEqual([source]);
    expect(tabs.getActive()?.id).toBe(source);
    expect(document.getElementById("tab-notification")?.textContent).toBe(
      "Could not duplicate this connection. The original tab is unchanged.",
    );
    expect(strip().getAttribute("aria-busy")).toBe("false");
  });

  describe("duplicating into a new window", () => {
    // Two server tabs, the second active; the first is duplicated from its menu.
    function twoTabs(): { steps: string[]; first: string; second: string } {
      backend.inside = true;
      renderShellSkeleton();
      tabs = createTabStrip("");
      tabs.openServer("a", false);
      tabs.openServer("b", true);
      const [first, second] = ids(tabs) as [string, string];
      const steps: string[] = [];
      tabs.setDuplicateHandler(async (source, copy) => {
        steps.push(`duplicate ${source === first} ${copy !== first && copy !== second}`);
      });
      tabs.setTransferHandler({
        prepare: async (tabId) => {
          steps.push(`prepare ${tabId === ids(tabs)[1]}`);
          return undefined;
        },
        restore: async () => undefined,
        resume: (tabId) => void steps.push(`resume ${tabId === ids(tabs)[1]}`),
      });
      return { steps, first, second };
    }

    it("moves the fresh copy to a new window without a drop point and selects the tab active before", async () => {
      const { steps, first, second } = twoTabs();
      backend.handlers.set("detach_tab", (args) => void steps.push(`detach ${JSON.stringify(args.position)} ${args.newWindow}`));
      await tabs.duplicate(first, true);
      expect(steps).toEqual(["duplicate true true", "prepare true", 'detach {"x":32,"y":32} true']);
      const moved = backend.called("detach_tab")[0]?.transfer as { tab: { id: string; serverId: string } };
      expect(moved.tab.serverId).toBe("a");
      expect([first, second]).not.toContain(moved.tab.id);
      expect(ids(tabs)).toEqual([first, second]);
      expect(tabs.getActive()?.id).toBe(second);
      expect(strip().getAttribute("aria-busy")).toBe("false");
    });

    it("keeps the copy with its session here when the move fails, and says so", async () => {
      const { steps, first, second } = twoTabs();
      vi.spyOn(console, "error").mockImplementation(() => undefined);
      backend.handlers.set("detach_tab", () => Promise.reject("The new window did not open in time. The tab remains here."));
      await tabs.duplicate(first, true);
      expect(steps).toEqual(["duplicate true true", "prepare true", "resume true"]);
      const [, copy] = ids(tabs);
      expect(ids(tabs)).toEqual([first, copy, second]);
      expect(tabs.getActive()?.id).toBe(copy);
      expect(document.getElementById("tab-notification")?.textContent).toBe("Could not move this tab. It remains in the original window.");
      expect(strip().getAttribute("aria-busy")).toBe("false");
    });

    it("moves nothing when the duplicate itself fails", async () => {
      const { first, second } = twoTabs();
      tabs.setDuplicateHandler(() => Promise.reject("The source connection closed."));
      await tabs.duplicate(first, true);
      expect(backend.called("detach_tab")).toHaveLength(0);
      expect(ids(tabs)).toEqual([first, second]);
      expect(tabs.getActive()?.id).toBe(first);
      expect(document.getElementById("tab-notification")?.textContent).toBe(
        "Could not duplicate this connection. The original tab is unchanged.",
      );
    });
  });

  it("subscribers are called at once and after every drawing", () => {
    const seen: number[] = [];
    tabs.onChange(() => seen.push(tabs.getTabs().length));
    tabs.openServer("s", true);
    expect(seen).toEqual([1, 2]);
  });

  it("reports the strip bounds once from ready inside the shell", async () => {
    backend.inside = true;
    renderShellSkeleton();
    const inside = createTabStrip("");
    await inside.ready;
    await inside.ready;
    expect(backend.called("sync_tab_strip")).toHaveLength(1);
    expect(backend.called("sync_tab_strip")[0]).toMatchObject({ bounds: { top: 0 } });
  });
});
