import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { isExpectedBuildProfile } from "../../src/support/build-profile";
import { installDragRegions } from "../../src/support/drag-region";
import { installKeyGuards, isApplePlatform, isReloadChord } from "../../src/support/key-guards";
import type { LayoutRecord } from "../../src/layout/core/layout-record";
import type { StartupSteps, TabManager } from "../../src/startup/startup-steps";
import type { TabRecord } from "../../src/tabs/core/tab-record";
import { shell } from "../helpers/shell-fake";

vi.mock("../../src/platform", async () => (await import("../helpers/shell-fake")).platformFake);

const MISMATCH = "Frontend and native build profiles do not match. Rebuild the application.";
const GOOD_PROFILE = { id: "linux-direct", selfUpdater: true, codex: true, wireguard: true };
const byId = (id: string) => document.getElementById(id) as HTMLElement;

async function freshStart() {
  vi.resetModules();
  return import("../../src/startup/start-window");
}

beforeEach(() => {
  shell.reset();
  localStorage.clear();
  document.body.innerHTML = '<div id="app"></div>';
  Object.defineProperty(navigator, "languages", { value: ["en-US"], configurable: true });
});
afterEach(() => vi.restoreAllMocks());

describe("page shell", () => {
  it("builds the fixed skeleton with its ids, roles and hidden parts", async () => {
    vi.resetModules();
    const { renderPageShell } = await import("../../src/startup/page-shell");
    renderPageShell();
    const app = byId("app");
    expect([...app.children].map((child) => child.tagName.toLowerCase() + "." + child.className)).toEqual([
      "header.titlebar",
      "div.workspace",
      "div.tab-notification",
    ]);
    for (const id of ["left-sidebar", "right-sidebar", "status-bar", "settings-page", "authorizations-sidebar", "vpn-sidebar", "update-available", "toggle-connection-log", "tab-notification"]) {
      expect(byId(id).hidden, id).toBe(true);
    }
    expect(byId("servers-sidebar").hidden).toBe(false);
    expect(byId("terminal-tabs").getAttribute("role")).toBe("tablist");
    expect(byId("terminal-panel").getAttribute("role")).toBe("tabpanel");
    expect(byId("terminal-panel").getAttribute("tabindex")).toBe("-1");
    expect(byId("tab-notification").getAttribute("role")).toBe("alert");
    expect(byId("toggle-left-sidebar").getAttribute("aria-controls")).toBe("servers-sidebar");
    expect(byId("toggle-status-bar").getAttribute("aria-label")).toBe("Show status bar");
    expect(byId("toggle-right-sidebar").title).toBe("Open commands panel");
    expect([...app.querySelectorAll("button")].every((button) => button.type === "button")).toBe(true);
    expect(app.querySelectorAll("[data-drag-region]")).toHaveLength(4);
    expect(app.querySelector(".native-controls-space")?.getAttribute("aria-hidden")).toBe("true");
    expect(byId("lock-application").childElementCount).toBe(0);
  });
});

describe("build profile", () => {
  it.each([
    [GOOD_PROFILE, true],
    [{ ...GOOD_PROFILE, id: "macos-direct" }, false],
    [{ ...GOOD_PROFILE, codex: false }, false],
    [{ ...GOOD_PROFILE, wireguard: 1 }, false],
    [{ id: "linux-direct", selfUpdater: true, codex: true }, false],
    [null, false],
  ])("%j accepted: %s", (profile, expected) => {
    expect(isExpectedBuildProfile(profile)).toBe(expected);
  });
});

describe("reload chord", () => {
  const press = (init: KeyboardEventInit) => new KeyboardEvent("keydown", init);
  it.each([
    ["Command+R on a Mac", true, { code: "KeyR", metaKey: true }, true],
    ["Command+Shift+R on a Mac", true, { code: "KeyR", metaKey: true, shiftKey: true }, true],
    ["Command+Alt+R on a Mac", true, { code: "KeyR", metaKey: true, altKey: true }, false],
    ["Control+R on a Mac", true, { code: "KeyR", ctrlKey: true }, false],
    ["Control+R elsewhere", false, { code: "KeyR", ctrlKey: true }, true],
    ["Control+Command+R elsewhere", false, { code: "KeyR", ctrlKey: true, metaKey: true }, false],
    ["F5", true, { key: "F5" }, true],
    ["Control+Shift+F5", false, { key: "F5", ctrlKey: true, shiftKey: true }, true],
    ["Alt+F5", false, { key: "F5", altKey: true }, false],
    ["R alone", false, { code: "KeyR" }, false],
  ] as const)("%s", (_name, apple, init, expected) => {
    expect(isReloadChord(press(init), apple)).toBe(expected);
  });

  it("knows the Apple platforms", () => {
    expect(["MacIntel", "iPhone", "iPad", "Linux x86_64"].map(isApplePlatform)).toEqual([true, true, true, false]);
  });
});

describe("window guards", () => {
  it("keeps the browser's context menu and reload keys from acting, without stopping the event", () => {
    const target = new EventTarget() as unknown as Window;
    installKeyGuards(target);
    const menu = new MouseEvent("contextmenu", { cancelable: true });
    target.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
    const reload = new KeyboardEvent("keydown", { key: "F5", cancelable: true });
    target.dispatchEvent(reload);
    expect(reload.defaultPrevented).toBe(true);
    const typing = new KeyboardEvent("keydown", { key: "r", code: "KeyR", cancelable: true });
    target.dispatchEvent(typing);
    expect(typing.defaultPrevented).toBe(false);
  });

  it("moves the window from a drag region but not from its buttons, and zooms on a double click", async () => {
    vi.resetModules();
    const { renderPageShell } = await import("../../src/startup/page-shell");
    renderPageShell();
    const page = document.implementation.createHTMLDocument("page");
    page.body.append(byId("app"));
    installDragRegions(page);
    const header = page.querySelector(".titlebar") as HTMLElement;
    const spacer = page.querySelector(".titlebar-spacer") as HTMLElement;
    const button = page.getElementById("new-terminal") as HTMLElement;
    spacer.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1 }));
    button.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1 }));
    header.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 2, detail: 1 }));
    page.querySelector(".workspace")?.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1 }));
    spacer.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, button: 0, detail: 2 }));
    expect(shell.windowActions).toEqual(["drag", "zoom"]);
  });
});

describe("startWindow", () => {
  it("outside the shell builds the page without any back-end call", async () => {
    const { startWindow } = await freshStart();
    await startWindow();
    expect(byId("toggle-left-sidebar")).not.toBeNull();
    expect(byId("tab-notification").hidden).toBe(true);
    expect(shell.calls).toEqual([]);
  });

  it("inside the shell checks the profile and shows the window last", async () => {
    shell.inside = true;
    shell.answers.set("app_build_profile", () => GOOD_PROFILE);
    const { startWindow } = await freshStart();
    await startWindow();
    const commands = shell.calls.map((call) => call.command);
    expect(commands[0]).toBe("set_menu_language");
    expect(commands).toContain("app_build_profile");
    expect(commands).toContain("sync_layout_menu");
    expect(commands).not.toContain("initial_window_tab");
    expect(commands.at(-1)).toBe("window_ready");
  });

  it("refuses a mismatching build and still shows the first window with the notice", async () => {
    shell.inside = true;
    shell.answers.set("app_build_profile", () => ({ ...GOOD_PROFILE, selfUpdater: false }));
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { startWindow } = await freshStart();
    await startWindow();
    expect(errors).toHaveBeenCalledWith("Unable to initialize window", MISMATCH);
    expect(byId("tab-notification").hidden).toBe(false);
    expect(byId("tab-notification").textContent).toBe(
      "Could not prepare the window. Close it and launch the application again.",
    );
    expect(shell.calls.map((call) => call.command)).toEqual(["set_menu_language", "app_build_profile", "window_ready"]);
  });

  it("in a window opened for a moved tab starts from the tab's layout and restores it before showing", async () => {
    shell.inside = true;
    shell.label = "terminal-4f7c1f0e-92d5-4a59-8a57-1a2b3c4d5e6f";
    shell.answers.set("app_build_profile", () => GOOD_PROFILE);
    const layout = { leftSidebar: false, rightSidebar: true, statusBar: true };
    shell.answers.set("initial_window_tab", () => ({ tab: { id: "tab-1", kind: "terminal" }, layout }));
    const order: string[] = [];
    let release: () => void = () => undefined;
    const tabs: TabManager = { ready: new Promise<void>((resolve) => (release = resolve)) };
    const steps: StartupSteps = {
      initializeLockScreen: async () => void order.push("lock"),
      createTabStrip: (closeIcon, currentLayout, incomingTab) => {
        order.push(`tabs:${incomingTab?.id}:${JSON.stringify(currentLayout())}:${closeIcon.includes("m7 7 10 10")}`);
        return tabs;
      },
      initializeEditors: () => void order.push("editors"),
      createTerminalSessions: () => {
        order.push("sessions");
        return { restore: async (id) => void order.push(`restore:${id}`) };
      },
      initializeCodex: async () => void order.push("codex"),
      initializeCommandsSidebar: () => void order.push("commands"),
      initializeServersSidebar: () => void order.push("servers"),
      initializeAuthorizationsSidebar: () => void order.push("authorizations"),
      loadWireGuardLibrary: async () => ({ initializeWireGuard: async () => void order.push("wireguard") }),
      startCredentialMigration: async () => {
        order.push("migration");
        throw "credential-unavailable";
      },
      initializeAutomaticBackups: async () => void order.push("backups"),
      initializeSettingsPage: async () => void order.push("settings"),
      prepareTerminalView: () => void order.push("spare"),
    };
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { startWindow } = await freshStart();
    const started = startWindow(steps);
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(shell.calls.map((call) => call.command)).not.toContain("window_ready");
    release();
    await started;
    expect(order).toEqual([
      "lock",
      `tabs:tab-1:${JSON.stringify(layout)}:true`,
      "editors",
      "sessions",
      "codex",
      "commands",
      "servers",
      "authorizations",
      "wireguard",
      "migration",
      "backups",
      "settings",
      "restore:tab-1",
      "spare",
    ]);
    expect(byId("right-sidebar").hidden).toBe(false);
    expect(shell.calls.at(-1)?.command).toBe("window_ready");
    expect(byId("tab-notification").hidden).toBe(true);
    expect(errors).toHaveBeenCalledWith("Unable to migrate credentials", "credential-unavailable");
  });

  it("in a window made ahead of need asks for no tab, starts with an empty strip and takes the layout of the tab that claims it", async () => {
    shell.inside = true;
    shell.spare = true;
    shell.label = "terminal-4f7c1f0e-92d5-4a59-8a57-1a2b3c4d5e6f";
    shell.answers.set("app_build_profile", () => GOOD_PROFILE);
    const order: string[] = [];
    let claim: ((layout: LayoutRecord) => void) | undefined;
    const steps: StartupSteps = {
      createTabStrip: (_closeIcon, _currentLayout, incomingTab, claimed) => {
        order.push(`tabs:${incomingTab?.id ?? "none"}`);
        claim = claimed;
        return { ready: Promise.resolve() };
      },
      createTerminalSessions: () => ({ restore: async (id) => void order.push(`restore:${id}`) }),
      prepareTerminalView: (delayMs) => void order.push(`view:${delayMs ?? "later"}`),
    };
    const { startWindow } = await freshStart();
    await startWindow(steps);
    // The view the first tab needs is made at once, before the rest of the start-up.
    expect(order).toEqual(["view:0", "tabs:none", "view:later"]);
    const commands = shell.calls.map((call) => call.command);
    expect(commands).not.toContain("initial_window_tab");
    expect(commands).not.toContain("set_menu_language");
    expect(commands.at(-1)).toBe("window_ready");
    expect(byId("right-sidebar").hidden).toBe(true);
    expect(document.documentElement.hasAttribute("data-claimed")).toBe(false);
    claim?.({ leftSidebar: false, rightSidebar: true, statusBar: true });
    expect(byId("right-sidebar").hidden).toBe(false);
    expect(byId("left-sidebar").hidden).toBe(true);
    expect(document.documentElement.hasAttribute("data-claimed")).toBe(true);
    await vi.waitFor(() =>
      expect(shell.calls.at(-1)).toMatchObject({ command: "sync_layout_menu", args: { layout: { rightSidebar: true } } }),
    );
    document.documentElement.removeAttribute("data-claimed");
  });

  it("in a window whose page started again takes back its waiting sessions as tabs, and closes one that does not come back", async () => {
    shell.inside = true;
    shell.spare = true;
    shell.label = "terminal-4f7c1f0e-92d5-4a59-8a57-1a2b3c4d5e6f";
    shell.answers.set("app_build_profile", () => GOOD_PROFILE);
    const connection = { name: "db", host: "db.example", port: 22, username: "ops", authentication: "password", keyPath: "" };
    shell.answers.set("page_sessions", () => [
      { id: "session-1", title: "db", serverId: "server-1", connection, connected: true },
      { id: "session-2", title: "adhoc", serverId: null, connection, connected: false },
      { id: "session-3", title: "gone", serverId: "server-1", connection, connected: true },
    ]);
    const order: string[] = [];
    let restored: readonly TabRecord[] = [];
    const closed: string[] = [];
    const steps: StartupSteps = {
      createTabStrip: (_closeIcon, _currentLayout, incomingTab, claimed, tabs = []) => {
        order.push(`tabs:${incomingTab?.id ?? "none"}:${claimed ? "claim" : "restart"}`);
        restored = tabs;
        return { ready: Promise.resolve(), close: async (id: string) => void closed.push(id) } as never;
      },
      createTerminalSessions: () => ({
        restore: async (id) => {
          const tab = restored.find((each) => each.id === id);
          order.push(`restore:${tab?.session?.id}`);
          if (tab?.session?.id === "session-3") throw new Error("connection-already-closed");
        },
      }),
      prepareTerminalView: (delayMs) => void order.push(`view:${delayMs ?? "later"}`),
    };
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { startWindow } = await freshStart();
    await startWindow(steps);
    expect(order).toEqual(["tabs:none:restart", "restore:session-1", "restore:session-2", "restore:session-3", "view:later"]);
    expect(restored.map((tab) => [tab.serverId, tab.connection, tab.session?.reclaim, tab.session?.connected])).toEqual([
      ["server-1", undefined, true, true],
      [undefined, connection, true, false],
      ["server-1", undefined, undefined, undefined],
    ]);
    expect(closed).toEqual([restored[2]?.id]);
    expect(byId("tab-notification").textContent).toContain("could not be restored");
    const commands = shell.calls.map((call) => call.command);
    expect(commands).not.toContain("initial_window_tab");
    expect(commands.at(-1)).toBe("window_ready");
    expect(document.documentElement.hasAttribute("data-claimed")).toBe(true);
    document.documentElement.removeAttribute("data-claimed");
  });

  it("gives up quietly in another window whose show call is refused", async () => {
    shell.inside = true;
    shell.label = "terminal-x";
    shell.answers.set("app_build_profile", () => GOOD_PROFILE);
    shell.answers.set("window_ready", () => {
      throw "The tab transfer has already been cancelled.";
    });
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { startWindow } = await freshStart();
    await startWindow();
    expect(errors).toHaveBeenCalledWith("Unable to initialize window", "The tab transfer has already been cancelled.");
    expect(byId("tab-notification").hidden).toBe(false);
    expect(shell.calls.filter((call) => call.command === "window_ready")).toHaveLength(1);
  });

  it("shows the notice in a new element when the shell was never rendered", async () => {
    const { startWindow } = await freshStart();
    const pageShell = await import("../../src/startup/page-shell");
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    document.body.innerHTML = '<div id="app"><p>static</p></div>';
    vi.spyOn(pageShell, "renderPageShell").mockImplementation(() => {
      throw new Error("no room");
    });
    await startWindow();
    const app = byId("app");
    expect(app.lastElementChild?.className).toBe("tab-notification");
    expect(app.lastElementChild?.textContent).toBe(
      "Could not prepare the window. Close it and launch the application again.",
    );
  });

  it("re-labels the shell when the language changes", async () => {
    const { startWindow } = await freshStart();
    await startWindow();
    const i18n = await import("../../src/i18n");
    await i18n.setLanguagePreference("uk");
    expect(byId("new-terminal").getAttribute("aria-label")).toBe("Новий термінал");
    expect(byId("new-terminal").title).toBe("Новий термінал");
    expect(byId("right-sidebar").getAttribute("aria-label")).toBe("Права панель");
    expect(byId("status-bar").querySelector("span")?.textContent).toBe("Не підключено");
    expect(byId("toggle-status-bar").getAttribute("aria-label")).toBe("Показати рядок стану");
    expect(document.documentElement.lang).toBe("uk");
  });
});
