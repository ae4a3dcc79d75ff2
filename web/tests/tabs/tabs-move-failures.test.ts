// Every way a connected tab can be sent to another window, each failing at each step the
// page sees: the move's notice shows and the tab stays with its session running again (a
// duplicate stays beside its source, with its own session).
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/platform", async () => (await import("../helpers/sessions-fakes")).platformFake);

import type { ServerRecord } from "../../src/library";
import { createTerminalSessions, type SessionController } from "../../src/sessions/controller";
import type { SessionEvent } from "../../src/sessions/core/session-events";
import { loadModule } from "../../src/support/module-loader";
import { configureSessionServices } from "../../src/sessions/session-services";
import { discardSpareView } from "../../src/sessions/spare-view";
import { setTerminalViewLoader } from "../../src/sessions/terminal-loader";
import { createTabStrip } from "../../src/tabs/tab-manager";
import type { TabManager } from "../../src/tabs/core/tab-manager-types";
import { setTerminalPreferencesSource } from "../../src/terminal/preferences-source";
import { createTerminalView } from "../../src/terminal/view";
import { hideNotice } from "../../src/widgets/notice";
import { backend, FakeChannel, installMatchMedia, renderShellSkeleton, SAVED_SERVER, standaloneServices } from "../helpers/sessions-fakes";

// A saved server with more to it than a connection.
const SERVER: ServerRecord = {
  ...SAVED_SERVER,
  description: "Production database",
  folderId: "7b0e2d4c-1a3f-4e5d-8c9b-0a1b2c3d4e5f",
};
const MOVE_FAILED = "Could not move this tab. It remains in the original window.";

let tabs: TabManager;
let sessions: SessionController;

function notice(): string {
  const element = document.getElementById("tab-notification");
  return element && !element.hidden ? (element.textContent ?? "") : "";
}

function tabButton(tabId: string): HTMLElement {
  const button = document.getElementById(`terminal-tab-${tabId}`);
  if (!button) throw new Error(`no tab ${tabId}`);
  return button;
}

// The newest channel: the one the last session was opened or duplicated on.
function lastChannel(): FakeChannel<SessionEvent> {
  return backend.channels[backend.channels.length - 1] as FakeChannel<SessionEvent>;
}

// Opens the tab's menu and chooses "New window" > `label`.
function chooseInNewWindowMenu(tabId: string, label: string): void {
  tabButton(tabId).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
  const item = (text: string): HTMLButtonElement | undefined =>
    [...document.querySelectorAll<HTMLButtonElement>(".tab-context-menu .tab-menu-item")].find((one) => one.textContent?.includes(text));
  item("New window")?.click();
  const entry = item(label);
  if (!entry) throw new Error(`no menu item ${label}`);
  entry.click();
}

// A press on the tab and a release above the window, as the pointer does.
function dragOutOfWindow(tabId: string): void {
  const pointer = (type: string, target: EventTarget, y: number): void => {
    const event = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: 40, clientY: y, button: 0 });
    Object.assign(event, { pointerId: 1, isPrimary: true });
    target.dispatchEvent(event);
  };
  pointer("pointerdown", tabButton(tabId), 10);
  pointer("pointermove", document.getElementById("terminal-tabs") as Element, -60);
  pointer("pointerup", window, -60);
}

const ways = {
  "the menu's move": (tabId: string) => chooseInNewWindowMenu(tabId, "Move tab to new window"),
  "the menu's duplicate in a new window": (tabId: string) => chooseInNewWindowMenu(tabId, "Open duplicate in new window"),
  "a drag out of the window": dragOutOfWindow,
};

// Each failure as the page meets it.
const failures = {
  "the session does not pause": () => backend.handlers.set("ssh_pause", () => Promise.reject("connection-unavailable")),
  "the new window answers too late": () =>
    backend.handlers.set("detach_tab", () => Promise.reject("The new window did not open in time. The tab remains here.")),
  "the other window cannot restore the tab": () =>
    backend.handlers.set("detach_tab", () => Promise.reject("The destination could not restore the tab.")),
  "resuming the session throws": () => {
    backend.handlers.set("detach_tab", () => Promise.reject("The source window closed."));
    // The page resumes its session and then fails on its way back.
    for (const tab of tabs.getTabs()) {
      const page = sessions.page(tab.id);
      if (!page) continue;
      const resume = page.resume.bind(page);
      page.resume = () => {
        resume();
        throw new Error("The terminal view is gone.");
      };
    }
  },
};

describe("a move that fails", () => {
  // A move loads the serializer on demand; loaded here, the waits below wait for the page
  // alone and not also for the test runner to transform a module on a busy machine.
  beforeAll(() => loadModule("addon-serialize"));

  beforeEach(() => {
    backend.reset();
    renderShellSkeleton();
    installMatchMedia();
    hideNotice();
    setTerminalPreferencesSource({ read: () => ({ font: "system", fontSize: 14 }), subscribe: () => () => undefined });
    setTerminalViewLoader(() => Promise.resolve(createTerminalView));
    discardSpareView();
    configureSessionServices({
      ...standaloneServices(),
      readServers: () => ({ version: 1, folders: [{ id: SERVER.folderId as string, name: "Production" }], servers: [SERVER] }),
      credentialStatus: () => Promise.resolve({ password: true, passphrase: false, sudoPassword: false }),
    });
    tabs = createTabStrip("");
    sessions = createTerminalSessions(tabs);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });

  afterEach(() => {
    for (const tab of [...tabs.getTabs()]) sessions.page(tab.id)?.dispose();
    vi.restoreAllMocks();
  });

  const cases = Object.keys(ways).flatMap((way) => Object.keys(failures).map((failure) => [way, failure] as const));

  it.each(cases)("by %s, when %s, shows the notice and keeps the tab here with its session", async (way, failure) => {
    backend.handlers.set("ssh_connect", () => "session-1");
    backend.handlers.set("ssh_duplicate", () => ({ id: "session-2", workingDirectory: "/srv" }));
    backend.handlers.set("ssh_pause", () => 0);
    tabs.openServer(SERVER.id, false);
    const [source] = tabs.getTabs().map((tab) => tab.id) as [string];
    await vi.waitFor(() => expect(sessions.page(source)?.state.core.sessionId).toBe("session-1"));
    lastChannel().deliver({ type: "connected" });
    expect(sessions.page(source)?.connected()).toBe(true);
    failures[failure as keyof typeof failures]();

    ways[way as keyof typeof ways](source);
    await vi.waitFor(() => expect(notice()).toBe(MOVE_FAILED));
    await vi.waitFor(() => expect(document.getElementById("terminal-tabs")?.getAttribute("aria-busy")).toBe("false"));

    const duplicated = backend.called("ssh_duplicate").length > 0;
    const ids = tabs.getTabs().map((tab) => tab.id);
    expect(ids).toHaveLength(duplicated ? 2 : 1);
    expect(ids[0]).toBe(source);
    // The tab that failed to leave stays active: the source, or the copy beside it.
    const kept = ids[ids.length - 1] as string;
    expect(tabs.getActive()?.id).toBe(kept);
    // Up to the failing step the move went as it should: a tab with its session's connection only.
    const sent = backend.called("detach_tab").map((args) => args.transfer as { tab: { session?: { connection: object } } });
    expect(sent).toHaveLength(failure === "the session does not pause" ? 0 : 1);
    for (const transfer of sent) {
      expect(transfer.tab.session?.connection).toMatchObject({ host: SERVER.host });
      expect(transfer.tab.session?.connection).not.toHaveProperty("description");
    }
    expect(sessions.page(source)?.connected()).toBe(true);
    for (const id of ids) expect(sessions.page(id)?.page.inert).toBeFalsy();
    expect(backend.called("ssh_disconnect")).toEqual([]);
    // Only the session that was paused for the move is resumed.
    if (backend.called("ssh_pause").length > 0) {
      expect(backend.called("ssh_resume").map((args) => args.id)).toEqual([duplicated ? "session-2" : "session-1"]);
    }
  });
});
