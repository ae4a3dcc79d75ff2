import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../helpers/shell-fake";
import { installMemoryLocks } from "../helpers/web-locks";

vi.mock("../../src/platform", async () => (await import("../helpers/shell-fake")).platformFake);

type SecurityModule = typeof import("../../src/security");

const status = (overrides: Record<string, unknown> = {}) => ({
  revision: 1,
  locked: true,
  protected: true,
  biometricEnabled: false,
  biometricAvailable: false,
  error: null,
  ...overrides,
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const $ = <T extends HTMLElement = HTMLElement>(selector: string) => document.querySelector(selector) as T;
const screen = () => $<HTMLDialogElement>(".security-lock-screen");
const input = () => $<HTMLInputElement>("#security-unlock-password");
const errorLine = () => $(".security-lock-error");

function completeStorage(): void {
  const empty = (items: string) => JSON.stringify({ version: 1, folders: [], [items]: [] });
  localStorage.setItem("kestrovan.servers.v1", empty("servers"));
  localStorage.setItem("kestrovan.commands.v1", empty("commands"));
  localStorage.setItem("kestrovan.authorizations.v1", empty("authorizations"));
  localStorage.setItem("kestrovan.language.v1", "system");
  localStorage.setItem("kestrovan.terminal.v1", '{"font":"system","fontSize":14}');
  localStorage.setItem("kestrovan.layout.v1", '{"leftSidebar":false,"rightSidebar":false,"statusBar":false}');
}

let security: SecurityModule;

async function start(first: unknown = status(), inside = true): Promise<void> {
  shell.inside = inside;
  shell.answers.set("security_status", () => first);
  vi.resetModules();
  security = await import("../../src/security");
  await security.initializeLockScreen();
}

beforeEach(() => {
  shell.reset();
  localStorage.clear();
  completeStorage();
  installMemoryLocks();
  shell.answers.set("backup_pending", () => null);
  document.body.className = "";
  document.body.innerHTML = `
    <div id="app">
      <button id="lock-application" type="button"></button>
      <button id="workspace-button" type="button">Work</button>
      <input id="workspace-secret" type="password">
      <div id="tab-notification" role="alert" hidden></div>
    </div>`;
  // jsdom lays nothing out; every element counts as rendered.
  vi.spyOn(Element.prototype, "getClientRects").mockReturnValue({ length: 1 } as DOMRectList);
});

afterEach(() => vi.restoreAllMocks());

describe("start-up", () => {
  it("locks the page and announces it before any state has arrived", async () => {
    shell.inside = true;
    shell.answers.set("security_status", () => new Promise(() => undefined));
    vi.resetModules();
    security = await import("../../src/security");
    const locked = vi.fn();
    window.addEventListener("kestrovan:locked", locked);
    void security.initializeLockScreen();
    window.removeEventListener("kestrovan:locked", locked);
    expect(locked).toHaveBeenCalledTimes(1);
    expect(screen().hidden).toBe(false);
    expect(screen().open).toBe(true);
    expect(document.body.classList.contains("security-locked")).toBe(true);
    const app = $("#app");
    expect(app.hasAttribute("inert")).toBe(true);
    expect(app.classList.contains("security-concealed")).toBe(true);
    expect(app.getAttribute("aria-hidden")).toBe("true");
    expect(shell.listeners.map((listener) => listener.event)).toEqual(["security-state"]);
  });

  it("never locks outside the shell", async () => {
    await start(status(), false);
    expect(screen().hidden).toBe(true);
    expect($("#app").hasAttribute("inert")).toBe(false);
    expect(shell.calls).toEqual([]);
  });

  it("shows the vault as unavailable when the first state cannot be read", async () => {
    shell.inside = true;
    shell.answers.set("security_status", () => Promise.reject("vault-unavailable"));
    vi.resetModules();
    security = await import("../../src/security");
    await expect(security.initializeLockScreen()).resolves.toBeUndefined();
    expect($("#security-lock-title").textContent).toBe("Could not open the credential vault");
    expect($(".security-recovery-actions").hidden).toBe(false);
    expect(document.activeElement).toBe($(".security-vault-retry"));
  });

  it("opens the workspace when the vault is unlocked", async () => {
    await start(status({ locked: false }));
    expect(screen().hidden).toBe(true);
    expect(screen().open).toBe(false);
    expect($("#app").hasAttribute("inert")).toBe(false);
    expect($("#app").getAttribute("aria-hidden")).toBe("false");
    expect($("#lock-application").getAttribute("aria-label")).toBe("Lock application");
  });
});

describe("states from the back end", () => {
  it("ignores an older revision and re-renders an equal one", async () => {
    await start(status({ revision: 5 }));
    shell.emit("security-state", status({ revision: 4, locked: false }));
    await flush();
    expect(security.isLocked()).toBe(true);
    const rendered = vi.fn();
    security.onSecurityChange(rendered);
    shell.emit("security-state", status({ revision: 5, biometricEnabled: true, biometricAvailable: true }));
    await flush();
    expect(rendered).toHaveBeenCalledTimes(1);
    expect($(".security-unlock-biometric").hidden).toBe(false);
  });

  it("hides Touch ID when it is enabled but not available on this Mac", async () => {
    await start(status({ biometricEnabled: true, biometricAvailable: false }));
    expect($(".security-unlock-biometric").hidden).toBe(true);
  });

  it("shows another running copy with its own symbol and actions", async () => {
    await start(status({ locked: true, protected: false, error: "vault-in-use" }));
    expect($("#security-lock-title").textContent).toBe("Kestrovan is already open");
    expect($(".security-lock-hint").textContent).toMatch(/^You can continue in the app that is already running/);
    expect($(".security-vault-retry").textContent).toBe("Try again");
    expect($(".security-vault-close").hidden).toBe(false);
    expect($(".security-vault-close").textContent).toBe("Close this copy");
    expect($(".security-vault-folder").hidden).toBe(true);
    expect(input().hidden).toBe(true);
    expect($(".security-unlock-form").classList.contains("is-unavailable")).toBe(true);
    expect($(".security-lock-symbol").innerHTML).toContain("<rect");
  });

  it("leaves the screen up with the generic text when this copy cannot close", async () => {
    await start(status({ error: "vault-in-use" }));
    shell.answers.set("security_close_failed_instance", () => Promise.reject("vault-already-open"));
    $(".security-vault-close").click();
    await flush();
    expect(errorLine().hidden).toBe(false);
    expect(errorLine().textContent).toBe(
      "Kestrovan could not open the saved data. Try again. If this keeps happening, check the data folder.",
    );
    expect(screen().open).toBe(true);
  });

  it("stays locked with the unsupported-format screen when stored data has a newer version", async () => {
    localStorage.setItem("kestrovan.servers.v1", '{"version":2}');
    await start(status({ locked: false }));
    expect(security.isLocked()).toBe(true);
    expect($("#security-lock-title").textContent).toBe("This data format is not supported");
    expect($(".security-lock-hint").textContent).toMatch(/^This file uses a data format/);
  });

  it("retries a vault that failed to open", async () => {
    await start(status({ error: "vault-storage-full" }));
    shell.answers.set("security_retry", () => status({ revision: 2, locked: true, error: null }));
    $(".security-vault-retry").click();
    expect($(".security-vault-retry").textContent).toBe("Checking…");
    expect($<HTMLButtonElement>(".security-vault-retry").disabled).toBe(true);
    await flush();
    expect($("#security-lock-title").textContent).toBe("Kestrovan is locked");
    expect(document.activeElement).toBe(input());
  });
});

describe("unlocking", () => {
  it("shows a wrong password and leaves the field empty and focused", async () => {
    await start();
    shell.answers.set("security_unlock", () => Promise.reject("vault-authentication-failed"));
    input().value = "wrong password";
    $<HTMLButtonElement>(".security-unlock-submit").click();
    expect(input().value).toBe("");
    await flush();
    expect(shell.calls.at(-1)).toEqual({ command: "security_unlock", args: { password: "" } });
    expect(errorLine().hidden).toBe(false);
    expect(errorLine().textContent).toBe("Could not unlock. Check your master password and try again.");
    expect(input().value).toBe("");
    expect(document.activeElement).toBe(input());
  });

  it("does not submit an empty password", async () => {
    await start();
    $<HTMLButtonElement>(".security-unlock-submit").click();
    await flush();
    expect(shell.calls.map((call) => call.command)).not.toContain("security_unlock");
  });

  it("unlocks with the password and returns focus to where it was", async () => {
    completeStorage();
    await start(status({ locked: false }));
    $("#workspace-button").focus();
    shell.emit("security-state", status({ revision: 2, locked: true }));
    await flush();
    expect(document.activeElement).toBe(input());
    shell.answers.set("security_unlock", () => status({ revision: 3, locked: false }));
    input().value = "right password";
    $<HTMLButtonElement>(".security-unlock-submit").click();
    await flush();
    await flush();
    expect(security.isLocked()).toBe(false);
    expect(screen().hidden).toBe(true);
    expect(document.activeElement).toBe($("#workspace-button"));
  });

  it("unlocks with Touch ID", async () => {
    await start(status({ biometricEnabled: true, biometricAvailable: true }));
    shell.answers.set("security_unlock_biometric", () => Promise.reject("biometric-failed"));
    $(".security-unlock-biometric").click();
    await flush();
    expect(shell.calls.at(-1)?.command).toBe("security_unlock_biometric");
    expect(errorLine().textContent).toBe("Biometric unlock was cancelled or unavailable. Use your master password.");
  });

  it("says when the libraries are too large for an automatic copy, and unlocks", async () => {
    const commands = Array.from({ length: 68 }, (_, index) => ({
      id: `c${index}`,
      name: "",
      command: "x".repeat(65000),
      description: "",
      folderId: null,
    }));
    localStorage.setItem("kestrovan.commands.v1", JSON.stringify({ version: 1, folders: [], commands }));
    await start(status({ locked: false }));
    expect(security.isLocked()).toBe(false);
    expect($("#tab-notification").hidden).toBe(false);
    expect($("#tab-notification").textContent).toMatch(/larger than one automatic copy can hold/);
  });
});

describe("locking", () => {
  it("closes dialogs, empties password fields and announces the lock", async () => {
    await start(status({ locked: false }));
    const confirmation = document.createElement("dialog");
    document.body.append(confirmation);
    confirmation.showModal();
    const secret = $<HTMLInputElement>("#workspace-secret");
    secret.value = "sudo password";
    const locked = vi.fn();
    window.addEventListener("kestrovan:locked", locked);
    shell.answers.set("security_lock", () => status({ revision: 2, locked: true }));
    $("#lock-application").click();
    await flush();
    window.removeEventListener("kestrovan:locked", locked);
    expect(locked).toHaveBeenCalledTimes(1);
    expect(confirmation.open).toBe(false);
    expect(secret.value).toBe("");
    // Locked at start, unlocked, locked again.
    expect(security.lockEpoch()).toBe(2);
    expect($("#lock-application").getAttribute("title")).toBe("Lock application");
  });

  it("shows a refused lock in the notice line", async () => {
    await start(status({ locked: false }));
    shell.answers.set("security_lock", () => Promise.reject("vault-password-required"));
    $("#lock-application").click();
    await flush();
    expect($("#tab-notification").hidden).toBe(false);
    expect(security.isLocked()).toBe(false);
  });

  it("opens the app lock settings when the vault has no master password", async () => {
    await start(status({ locked: false, protected: false }));
    const settings = vi.fn();
    window.addEventListener("kestrovan:security-settings", settings);
    $("#lock-application").click();
    window.removeEventListener("kestrovan:security-settings", settings);
    expect(settings).toHaveBeenCalledTimes(1);
    expect($("#lock-application").getAttribute("aria-label")).toBe("Set up application lock");
    expect(shell.calls.map((call) => call.command)).not.toContain("security_lock");
  });
});

describe("keyboard and focus while locked", () => {
  const key = (target: EventTarget, init: KeyboardEventInit) => {
    const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(event);
    return event;
  };

  it("keeps Escape from closing the screen and cycles Tab through its controls", async () => {
    await start(status({ biometricEnabled: true, biometricAvailable: true }));
    expect(key(input(), { key: "Escape" }).defaultPrevented).toBe(true);
    expect(screen().open).toBe(true);
    const toolbar = $(".security-focus-unlock");
    const visited: Element[] = [];
    for (let step = 0; step < 4; step += 1) {
      key(document.activeElement as Element, { key: "Tab" });
      visited.push(document.activeElement as Element);
    }
    expect(visited).toEqual([$(".security-unlock-submit"), $(".security-unlock-biometric"), toolbar, input()]);
    key(input(), { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(toolbar);
  });

  it("swallows keys aimed outside the screen and pulls focus back", async () => {
    await start();
    const outside = vi.fn();
    const button = $("#workspace-button");
    button.addEventListener("keydown", outside);
    const event = key(button, { key: "a" });
    expect(event.defaultPrevented).toBe(true);
    expect(outside).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(input());
    button.focus();
    expect(document.activeElement).toBe(input());
  });
});

describe("in the window's start-up", () => {
  it("covers the page shell until the first state, and start-up still shows the window", async () => {
    shell.inside = true;
    shell.answers.set("app_build_profile", () => ({ id: "linux-direct", selfUpdater: true, codex: true, wireguard: true }));
    shell.answers.set("security_status", () => Promise.reject("vault-unavailable"));
    vi.resetModules();
    const { startWindow } = await import("../../src/startup/start-window");
    const { initializeLockScreen } = await import("../../src/security");
    document.body.innerHTML = '<div id="app"></div>';
    await startWindow({ initializeLockScreen });
    expect(shell.calls.map((call) => call.command)).toContain("window_ready");
    expect(screen().open).toBe(true);
    expect($("#app").hasAttribute("inert")).toBe(true);
    expect($("#lock-application").getAttribute("aria-label")).toBe("Set up application lock");
    expect($("#tab-notification").hidden).toBe(true);
  });
});
