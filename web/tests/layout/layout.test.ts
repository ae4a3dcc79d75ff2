import { beforeEach, describe, expect, it, vi } from "vitest";
import { parseStoredLayout, validateLayout } from "../../src/layout/core/layout-record";
import { shell } from "../helpers/shell-fake";

vi.mock("../../src/platform", async () => (await import("../helpers/shell-fake")).platformFake);

const KEY = "kestrovan.layout.v1";
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const byId = (id: string) => document.getElementById(id) as HTMLElement;

async function startLayout(incoming?: Parameters<typeof import("../../src/layout/layout-controller").initializeLayout>[0]) {
  vi.resetModules();
  const { renderPageShell } = await import("../../src/startup/page-shell");
  const { initializeLayout } = await import("../../src/layout/layout-controller");
  document.body.innerHTML = '<div id="app"></div>';
  renderPageShell();
  return initializeLayout(incoming);
}

beforeEach(() => {
  shell.reset();
  localStorage.clear();
  document.documentElement.className = "";
});

describe("stored layout, read leniently", () => {
  it.each([
    [null, { leftSidebar: false, rightSidebar: false, statusBar: false }],
    ["not json", { leftSidebar: false, rightSidebar: false, statusBar: false }],
    ["[true]", { leftSidebar: false, rightSidebar: false, statusBar: false }],
    [
      '{"leftSidebar":true,"leftSidebarMode":"tables","statusBar":"yes","extra":1}',
      { leftSidebar: true, rightSidebar: false, statusBar: false },
    ],
    [
      '{"leftSidebar":false,"rightSidebar":true,"statusBar":true,"leftSidebarMode":"vpn"}',
      { leftSidebar: false, rightSidebar: true, statusBar: true, leftSidebarMode: "vpn" },
    ],
    ['{"leftSidebarMode":"servers"}', { leftSidebar: false, rightSidebar: false, statusBar: false }],
  ])("%s", (text, expected) => {
    expect(parseStoredLayout(text)).toEqual(expected);
  });
});

describe("validateLayout", () => {
  const base = { leftSidebar: true, rightSidebar: false, statusBar: true };
  it.each([
    ["the three booleans", base],
    ["a known mode", { ...base, leftSidebarMode: "authorizations" }],
  ])("accepts %s", (_name, value) => {
    expect(validateLayout(value)).toEqual(value);
    expect(validateLayout(value)).not.toBe(value);
  });

  it.each([
    ["null", null],
    ["an array", [base]],
    ["a further field", { ...base, theme: "dark" }],
    ["a missing boolean", { leftSidebar: true, rightSidebar: false }],
    ["a text for a boolean", { ...base, statusBar: "true" }],
    ["an unknown mode", { ...base, leftSidebarMode: "tables" }],
  ])("refuses %s", (_name, value) => {
    expect(() => validateLayout(value)).toThrow("invalid-preferences");
  });
});

describe("layout controller", () => {
  it("starts with nothing shown and opens the chosen list", async () => {
    await startLayout();
    expect(byId("left-sidebar").hidden).toBe(true);
    expect(byId("status-bar").hidden).toBe(true);
    expect(byId("toggle-left-sidebar").getAttribute("aria-label")).toBe("Open bookmarks panel");
    byId("toggle-authorizations-sidebar").click();
    expect(byId("left-sidebar").hidden).toBe(false);
    expect(byId("authorizations-sidebar").hidden).toBe(false);
    expect(byId("servers-sidebar").hidden).toBe(true);
    expect(byId("toggle-authorizations-sidebar").getAttribute("aria-pressed")).toBe("true");
    expect(byId("toggle-authorizations-sidebar").title).toBe("Close authorizations panel");
    expect(byId("toggle-left-sidebar").getAttribute("aria-pressed")).toBe("false");
  });

  it("opens on the stored list, ignoring malformed fields", async () => {
    localStorage.setItem(KEY, '{"leftSidebar":true,"leftSidebarMode":"tables","statusBar":"yes"}');
    await startLayout();
    expect(byId("left-sidebar").hidden).toBe(false);
    expect(byId("servers-sidebar").hidden).toBe(false);
    expect(byId("status-bar").hidden).toBe(true);
    expect(byId("right-sidebar").hidden).toBe(true);
  });

  it("closes and reopens with the button of the list shown, and saves each change", async () => {
    localStorage.setItem(KEY, '{"leftSidebar":true,"rightSidebar":false,"statusBar":false}');
    const current = await startLayout();
    byId("toggle-left-sidebar").click();
    expect(byId("left-sidebar").hidden).toBe(true);
    expect(current()).toEqual({ leftSidebar: false, rightSidebar: false, statusBar: false, leftSidebarMode: "servers" });
    await flush();
    expect(JSON.parse(localStorage.getItem(KEY) ?? "null")).toEqual(current());
    byId("toggle-left-sidebar").click();
    expect(byId("left-sidebar").hidden).toBe(false);
  });

  it("switches lists without closing, and the show events force the sidebar open", async () => {
    const current = await startLayout({ leftSidebar: true, rightSidebar: false, statusBar: false, leftSidebarMode: "authorizations" });
    byId("toggle-vpn-sidebar").click();
    expect(current()).toMatchObject({ leftSidebar: true, leftSidebarMode: "vpn" });
    expect(byId("vpn-sidebar").hidden).toBe(false);
    byId("toggle-vpn-sidebar").click();
    expect(current().leftSidebar).toBe(false);
    window.dispatchEvent(new Event("kestrovan:show-servers"));
    expect(current()).toMatchObject({ leftSidebar: true, leftSidebarMode: "servers" });
    window.dispatchEvent(new Event("kestrovan:show-servers"));
    expect(current().leftSidebar).toBe(true);
  });

  it("toggles the right sidebar and the status bar with their labels", async () => {
    await startLayout();
    byId("toggle-status-bar").click();
    byId("toggle-right-sidebar").click();
    expect(byId("status-bar").hidden).toBe(false);
    expect(byId("toggle-status-bar").getAttribute("aria-label")).toBe("Hide status bar");
    expect(byId("toggle-status-bar").classList.contains("selected")).toBe(true);
    expect(byId("toggle-right-sidebar").getAttribute("aria-expanded")).toBe("true");
    expect(byId("toggle-right-sidebar").title).toBe("Close commands panel");
  });

  it("moves the focus out of a part that closes", async () => {
    await startLayout({ leftSidebar: false, rightSidebar: false, statusBar: true });
    const logButton = byId("toggle-connection-log");
    logButton.hidden = false;
    logButton.focus();
    expect(document.activeElement).toBe(logButton);
    byId("toggle-status-bar").click();
    expect(document.activeElement).toBe(byId("toggle-status-bar"));
  });

  it("merges an imported layout without saving it again", async () => {
    const current = await startLayout({ leftSidebar: true, rightSidebar: false, statusBar: false, leftSidebarMode: "vpn" });
    localStorage.setItem(KEY, '{"leftSidebar":false,"rightSidebar":true,"statusBar":true}');
    window.dispatchEvent(new Event("kestrovan:layout-imported"));
    expect(current()).toEqual({ leftSidebar: false, rightSidebar: true, statusBar: true, leftSidebarMode: "vpn" });
    localStorage.setItem(KEY, '{"leftSidebar":true}');
    window.dispatchEvent(new Event("kestrovan:layout-imported"));
    expect(current().leftSidebar).toBe(false);
  });

  it("inside the shell follows the View menu and reports each change in order", async () => {
    shell.inside = true;
    const current = await startLayout();
    shell.emit("layout-toggle", "statusBar");
    shell.emit("layout-toggle", "leftSidebarMode");
    shell.emit("layout-toggle", "rightSidebar");
    await flush();
    expect(current()).toEqual({ leftSidebar: false, rightSidebar: true, statusBar: true });
    const reports = shell.calls.filter((call) => call.command === "sync_layout_menu").map((call) => call.args.layout);
    expect(reports).toEqual([
      { leftSidebar: false, rightSidebar: false, statusBar: false },
      { leftSidebar: false, rightSidebar: false, statusBar: true },
      { leftSidebar: false, rightSidebar: true, statusBar: true },
    ]);
    expect(shell.listeners.find((listener) => listener.event === "layout-toggle")?.windowOnly).toBe(true);
  });

  it("logs a refused View-menu report and keeps reporting", async () => {
    shell.inside = true;
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    shell.answers.set("sync_layout_menu", () => {
      throw "Could not save the window layout.";
    });
    await startLayout();
    byId("toggle-status-bar").click();
    await flush();
    expect(errors).toHaveBeenCalledWith("Unable to sync the View menu", "Could not save the window layout.");
    expect(shell.calls.filter((call) => call.command === "sync_layout_menu")).toHaveLength(2);
    errors.mockRestore();
  });

  it("applies only the answer to the full-screen question asked last", async () => {
    shell.inside = true;
    await startLayout();
    const answers: Array<(value: boolean) => void> = [];
    shell.fullscreen = () => new Promise((resolve) => answers.push(resolve));
    shell.resizeHandlers.forEach((handler) => handler());
    shell.resizeHandlers.forEach((handler) => handler());
    answers[1](false);
    answers[0](true);
    await flush();
    expect(document.documentElement.classList.contains("native-fullscreen")).toBe(false);
    shell.resizeHandlers.forEach((handler) => handler());
    answers[2](true);
    await flush();
    expect(document.documentElement.classList.contains("native-fullscreen")).toBe(true);
  });
});
