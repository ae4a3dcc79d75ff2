import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../helpers/shell-fake";
import { installMemoryLocks } from "../helpers/web-locks";

vi.mock("../../src/platform", async () => (await import("../helpers/shell-fake")).platformFake);

import * as security from "../../src/security";
import { SETTINGS_SECTIONS } from "../../src/settings/sections";
import { initializeSettingsPage } from "../../src/settings/settings-page";

const $ = <T extends HTMLElement = HTMLElement>(selector: string) => document.querySelector(selector) as T;
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

const status = (overrides: Record<string, unknown> = {}) => ({
  revision: 1,
  locked: false,
  protected: false,
  biometricEnabled: false,
  biometricAvailable: false,
  keyStore: "keyring",
  error: null,
  ...overrides,
});

let revision = 100;

function setStatus(overrides: Record<string, unknown> = {}): void {
  revision += 1;
  security.acceptSecurityStatus(status({ revision, ...overrides }));
}

async function build(sections?: Parameters<typeof initializeSettingsPage>[1]) {
  setStatus();
  const tabs = { openSettings: vi.fn() };
  const page = await initializeSettingsPage(tabs, sections);
  return { tabs, page };
}

function type(input: HTMLInputElement, value: string, event: "input" | "change" = "change"): void {
  input.value = value;
  input.dispatchEvent(new Event(event, { bubbles: true }));
}

beforeEach(() => {
  shell.reset();
  localStorage.clear();
  installMemoryLocks();
  localStorage.setItem("kestrovan.terminal.v1", '{"font":"system","fontSize":14}');
  document.body.innerHTML = `<div id="app"><button id="open-settings"></button><section id="settings-page"></section></div>`;
});

afterEach(() => vi.restoreAllMocks());

describe("settings page", () => {
  it("shows the built sections in their orders and one at a time", async () => {
    const { page } = await build();
    const links = [...document.querySelectorAll(".settings-navigation button")].map((link) => link.id);
    expect(links).toEqual([
      "settings-general-link",
      "settings-terminal-link",
      "settings-codex-link",
      "settings-security-link",
      "settings-transfer-link",
      "settings-updates-link",
    ]);
    const content = [...document.querySelectorAll(".settings-content > section")].map((section) => section.id);
    expect(content).toEqual([
      "settings-general",
      "settings-updates",
      "settings-security",
      "settings-terminal",
      "settings-codex",
      "settings-transfer",
    ]);
    expect($("#settings-general").hidden).toBe(false);
    $("#settings-terminal-link").click();
    expect(page.current()).toBe("terminal");
    expect($("#settings-general").hidden).toBe(true);
    expect($("#settings-terminal-link").getAttribute("aria-current")).toBe("page");
    $("#settings-page").dispatchEvent(new Event("settings-tab-closed"));
    expect(page.current()).toBe("general");
  });

  it("takes a section module with one line and ends nothing else", async () => {
    const transfer = vi.fn((container: HTMLElement) => {
      container.textContent = "transfer";
      return () => undefined;
    });
    const sections = SETTINGS_SECTIONS.map((entry) => (entry.name === "transfer" ? { ...entry, build: transfer } : entry));
    const { page } = await build(sections);
    expect(transfer).toHaveBeenCalledOnce();
    page.show("transfer");
    expect($("#settings-transfer").hidden).toBe(false);
    expect($("#settings-transfer").textContent).toBe("transfer");
  });

  it("opens from the title bar, and at App lock from the lock button unless locked", async () => {
    const { tabs, page } = await build();
    $("#open-settings").click();
    expect(tabs.openSettings).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new Event("kestrovan:security-settings"));
    expect(tabs.openSettings).toHaveBeenCalledTimes(2);
    expect(page.current()).toBe("security");
    setStatus({ locked: true });
    page.show("general");
    window.dispatchEvent(new Event("kestrovan:security-settings"));
    expect(tabs.openSettings).toHaveBeenCalledTimes(2);
    expect(page.current()).toBe("general");
  });
});

describe("terminal font section", () => {
  it.each([["41"], ["7"], ["7.5"], [""], ["abc"]])("refuses the size %j and keeps the stored one", async (value) => {
    await build();
    const size = $<HTMLInputElement>("#terminal-font-size");
    type(size, value);
    await flush();
    expect($("#terminal-font-error").hidden).toBe(false);
    expect($("#terminal-font-error").textContent).toBe("Enter a whole number between 8 and 40.");
    expect(size.value).toBe("14");
    expect(JSON.parse(localStorage.getItem("kestrovan.terminal.v1") ?? "")).toEqual({ font: "system", fontSize: 14 });
  });

  it("saves a valid size for every terminal and clears the error", async () => {
    await build();
    const changed = vi.fn();
    window.addEventListener("kestrovan:terminal-preferences-changed", changed);
    type($<HTMLInputElement>("#terminal-font-size"), "7");
    type($<HTMLInputElement>("#terminal-font-size"), "20");
    await vi.waitFor(() => expect(changed).toHaveBeenCalled());
    expect(JSON.parse(localStorage.getItem("kestrovan.terminal.v1") ?? "")).toEqual({ font: "system", fontSize: 20 });
    await flush();
    expect($("#terminal-font-error").hidden).toBe(true);
  });

  it("saves nothing when the font cannot be loaded", async () => {
    await build();
    const select = $<HTMLSelectElement>("#terminal-font");
    select.value = "jetbrains-mono";
    select.dispatchEvent(new Event("change", { bubbles: true }));
    await vi.waitFor(() => expect($("#terminal-font-error").hidden).toBe(false));
    expect($("#terminal-font-error").textContent).toBe("Could not apply or save the font settings. Please try again.");
    expect(JSON.parse(localStorage.getItem("kestrovan.terminal.v1") ?? "").font).toBe("system");
    expect(select.value).toBe("system");
  });

  it("disables both controls while the stored preferences cannot be read", async () => {
    localStorage.setItem("kestrovan.terminal.v1", "{broken");
    await build();
    expect($<HTMLSelectElement>("#terminal-font").disabled).toBe(true);
    expect($<HTMLInputElement>("#terminal-font-size").disabled).toBe(true);
    expect($("#terminal-font-error").textContent).toBe(
      "Terminal preferences could not be read. The saved data has not been changed.",
    );
    expect(localStorage.getItem("kestrovan.terminal.v1")).toBe("{broken");
  });
});

describe("app lock section", () => {
  const form = () => $<HTMLFormElement>(".security-settings-form");
  const error = () => $(".security-settings-error");

  it("without a master password offers only to set one", async () => {
    await build();
    expect($(".security-current").hidden).toBe(true);
    expect($(".security-remove").hidden).toBe(true);
    expect($(".security-lock-now").hidden).toBe(true);
    expect($(".security-save").textContent).toBe("Set master password");
    expect($<HTMLInputElement>(".security-biometric input").disabled).toBe(true);
  });

  it.each([
    ["the desktop's keyring", { keyStore: "keyring" }, /^Opens automatically using a key protected by your desktop's keyring\./],
    ["a file beside the vault", { keyStore: "file" }, /^Opens automatically using a key kept in a file beside the vault that only your user account can read\./],
    ["a master password", { keyStore: null, protected: true }, /^The credential vault is protected by your master password\./],
  ])("says where the opening key lies: %s", async (_name, state, text) => {
    await build();
    setStatus(state);
    expect($(".security-mode").hidden).toBe(false);
    expect($(".security-mode").textContent).toMatch(text);
    expect($(".security-mode").textContent).not.toMatch(state.keyStore === "file" ? /keyring/ : /beside the vault/);
  });

  it("makes no claim about the key before it knows where the key lies", async () => {
    await build();
    setStatus({ keyStore: null });
    expect($(".security-mode").hidden).toBe(true);
  });

  it.each([
    ["differing passwords", "long enough 1", "long enough 2", "The passwords do not match."],
    ["seven characters", "1234567", "1234567", "Use a master password of at least 8 characters."],
  ])("refuses %s in the page", async (_name, next, repeated, text) => {
    shell.inside = true;
    await build();
    type($<HTMLInputElement>("#security-new-password"), next, "input");
    type($<HTMLInputElement>("#security-confirm-password"), repeated, "input");
    form().requestSubmit();
    await flush();
    expect(error().textContent).toBe(text);
    expect(shell.calls.some((call) => call.command === "security_set_password")).toBe(false);
  });

  it("sets eight emoji as the password and empties the fields", async () => {
    shell.inside = true;
    shell.answers.set("security_set_password", () => status({ revision: (revision += 1), protected: true }));
    await build();
    const emoji = "😀".repeat(8);
    type($<HTMLInputElement>("#security-new-password"), emoji, "input");
    type($<HTMLInputElement>("#security-confirm-password"), emoji, "input");
    form().requestSubmit();
    await vi.waitFor(() => expect($(".security-settings-success").hidden).toBe(false));
    const call = shell.calls.find((entry) => entry.command === "security_set_password");
    expect(call?.args.current).toBe("");
    expect($<HTMLInputElement>("#security-new-password").value).toBe("");
    expect($(".security-save").textContent).toBe("Change master password");
    expect($(".security-remove").hidden).toBe(false);
  });

  it("shows a refusal and keeps the new passwords", async () => {
    shell.inside = true;
    shell.answers.set("security_set_password", () => Promise.reject("vault-authentication-failed"));
    await build();
    setStatus({ protected: true });
    type($<HTMLInputElement>("#security-current-password"), "wrong one", "input");
    type($<HTMLInputElement>("#security-new-password"), "a new password", "input");
    type($<HTMLInputElement>("#security-confirm-password"), "a new password", "input");
    form().requestSubmit();
    await vi.waitFor(() => expect(error().hidden).toBe(false));
    expect(error().textContent).toBe("Could not unlock. Check your master password and try again.");
    expect($<HTMLInputElement>("#security-current-password").value).toBe("");
    expect($<HTMLInputElement>("#security-new-password").value).toBe("a new password");
  });

  it("keeps the error of a lock that failed in view", async () => {
    shell.inside = true;
    shell.answers.set("security_lock", () => Promise.reject("vault-rate-limited"));
    await build();
    setStatus({ protected: true });
    $<HTMLButtonElement>(".security-lock-now").click();
    await vi.waitFor(() => expect(shell.calls.some((call) => call.command === "security_lock")).toBe(true));
    await flush();
    await flush();
    expect(error().hidden).toBe(false);
    expect(error().textContent).toBe("Wait a moment before trying again.");
  });

  it("empties all three fields after Touch ID is turned on", async () => {
    shell.inside = true;
    shell.answers.set("security_set_biometrics", () =>
      status({ revision: (revision += 1), protected: true, biometricAvailable: true, biometricEnabled: true }),
    );
    await build();
    setStatus({ protected: true, biometricAvailable: true });
    for (const id of ["current", "new", "confirm"]) $<HTMLInputElement>(`#security-${id}-password`).value = "typed text";
    const box = $<HTMLInputElement>(".security-biometric input");
    box.checked = true;
    box.dispatchEvent(new Event("change"));
    await vi.waitFor(() => expect($(".security-settings-success").hidden).toBe(false));
    expect(shell.calls.find((call) => call.command === "security_set_biometrics")?.args.enabled).toBe(true);
    for (const id of ["current", "new", "confirm"]) expect($<HTMLInputElement>(`#security-${id}-password`).value).toBe("");
  });

  it("empties every field when the page locks or the tab closes", async () => {
    await build();
    for (const event of ["lock", "close"]) {
      for (const id of ["current", "new", "confirm"]) $<HTMLInputElement>(`#security-${id}-password`).value = "secret";
      if (event === "lock") window.dispatchEvent(new Event("kestrovan:locked"));
      else $("#settings-page").dispatchEvent(new Event("settings-tab-closed"));
      for (const id of ["current", "new", "confirm"]) expect($<HTMLInputElement>(`#security-${id}-password`).value).toBe("");
    }
  });
});
