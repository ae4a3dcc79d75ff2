import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../helpers/shell-fake";

vi.mock("../../src/platform", async () => (await import("../helpers/shell-fake")).platformFake);

const security = vi.hoisted(() => ({ locked: false, listeners: [] as Array<() => void> }));
vi.mock("../../src/security", () => ({
  isLocked: () => security.locked,
  lockEpoch: () => 0,
  onSecurityChange: (listener: () => void) => security.listeners.push(listener),
}));

import { answerPrivacyReset, createCodexHandler, onCodexPrivacyReset } from "../../src/codex/integration";
import { initializeCodexSettings } from "../../src/codex/settings-section";
import {
  acceptCodexStatus,
  codexAccess,
  codexStateNow,
  markAllPaused,
  onCodexChange,
  refreshCodexState,
  resetCodexState,
  type ShareRecord,
} from "../../src/codex/state";
import type { CodexTabHandler } from "../../src/tabs/core/codex-entries";
import { codexActivity, codexError, copySharePrompt, sharesPrompt } from "../../src/codex/texts";
import { createTabMenu } from "../../src/tabs/tab-menu";
import { share } from "../helpers/codex-samples";

const sessions = (live: Record<string, string>) => ({
  codexSession: (tabId: string, withSnapshot = false) =>
    live[tabId] === undefined ? undefined : { id: live[tabId]!, title: "web", snapshot: withSnapshot ? "$ " : "" },
  onChange: () => () => undefined,
});

beforeEach(() => {
  shell.reset();
  shell.inside = true;
  security.locked = false;
  resetCodexState();
  document.body.replaceChildren();
});

afterEach(() => vi.restoreAllMocks());

describe("codex state", () => {
  it("calls subscribers only when the status text changes, and refreshes once at a time", async () => {
    const seen = vi.fn();
    onCodexChange(seen);
    shell.answers.set("codex_status", () => ({ enabled: true, shares: [share()], error: null }));
    await Promise.all([refreshCodexState(), refreshCodexState()]);
    expect(shell.calls.filter((call) => call.command === "codex_status")).toHaveLength(1);
    await refreshCodexState();
    expect(seen).toHaveBeenCalledTimes(1);
    acceptCodexStatus({ enabled: true, shares: [share({ paused: true })], error: null });
    expect(seen).toHaveBeenCalledTimes(2);
  });

  it("reads nothing while locked and shows every share paused on locking", async () => {
    acceptCodexStatus({ enabled: true, shares: [share(), share({ id: "x", sessionId: "s2" })], error: null });
    security.locked = true;
    markAllPaused();
    expect(codexStateNow().shares.every((one) => one.paused)).toBe(true);
    await refreshCodexState();
    expect(shell.calls).toHaveLength(0);
  });

  it("shows a pause at once and restores the back end's value when it fails", async () => {
    acceptCodexStatus({ enabled: true, shares: [share()], error: null });
    shell.answers.set("codex_access", () => Promise.reject("codex-session-closed"));
    shell.answers.set("codex_status", () => ({ enabled: true, shares: [share()], error: null }));
    const paused: boolean[] = [];
    onCodexChange(() => paused.push(codexStateNow().shares[0]!.paused));
    await expect(codexAccess(codexStateNow().shares[0]!, "pause")).rejects.toBe("codex-session-closed");
    expect(paused).toEqual([true, false]);
  });
});

describe("codex texts", () => {
  it("names the activity of a share, disconnection and privacy first", () => {
    const cases: Array<[Partial<ShareRecord>, string]> = [
      [{ connected: false, private: true }, "Disconnected"],
      [{ private: true, paused: true }, "Private: reading and input blocked"],
      [{ paused: true, activity: "read" }, "Paused"],
      [{ activity: "rejected" }, "Command failed"],
      [{ activity: "read" }, "Recently read terminal"],
      [{ activity: "toString" }, "Access granted; no recent activity"],
    ];
    for (const [overrides, text] of cases) expect(codexActivity(share(overrides))).toBe(text);
  });

  it("gives config failures their own texts and everything else the generic one", () => {
    expect(codexError("codex-config-conflict")).toContain("another installation");
    expect(codexError("codex-config-error")).toContain("config.toml");
    expect(codexError("codex-config-outdated")).toContain("keeps using the entry as it is");
    expect(codexError(new Error("codex-config-error"))).toContain("Could not complete the action");
  });

  it("names one share alone and several in one JSON list", () => {
    const one = share({ title: 'a "b" {id}' });
    expect(sharesPrompt([one])).toBe(`Kestrovan: "a "b" {id}", share_id=${one.id}. Wait for my task.`);
    const two = share({ id: "22222222-2222-4222-8222-222222222222", title: "{shares}" });
    expect(sharesPrompt([one, two])).toBe(
      `Kestrovan tabs: ${JSON.stringify([
        { share_id: one.id, title: one.title },
        { share_id: two.id, title: two.title },
      ])}. Wait for my task.`,
    );
  });

  it("copies through the back end inside the shell and the browser clipboard outside", async () => {
    const one = share();
    await copySharePrompt(one);
    expect(shell.calls.at(-1)).toEqual({ command: "codex_copy_prompt", args: { shareIds: [one.id], text: sharesPrompt([one]) } });
    shell.inside = false;
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await copySharePrompt([one]);
    expect(writeText).toHaveBeenCalledWith(sharesPrompt([one]));
  });
});

describe("codex tab handler and menu", () => {
  it("finds a reconnecting tab's share by its tab id and refuses actions while locked", async () => {
    acceptCodexStatus({ enabled: true, shares: [share({ sessionId: "old" })], error: null });
    const handler = createCodexHandler(sessions({}));
    expect(handler.state("tab-1")?.id).toBe(share().id);
    expect(handler.available("tab-1")).toBe(false);
    await expect(handler.action("tab-1", "control")).rejects.toThrow("codex-session-closed");
    security.locked = true;
    expect(handler.enabled()).toBe(false);
    await expect(handler.action("tab-1", "pause")).rejects.toThrow("codex-session-closed");
  });

  it("shares with a snapshot, and copies nothing for an unshared tab", async () => {
    acceptCodexStatus({ enabled: true, shares: [], error: null });
    const handler = createCodexHandler(sessions({ "tab-2": "session-2" }));
    await handler.action("tab-2", "copy");
    expect(shell.calls).toHaveLength(0);
    await handler.action("tab-2", "view");
    expect(shell.calls[0]).toEqual({
      command: "codex_share",
      args: { id: "session-2", title: "web", snapshot: "$ ", tabId: "tab-2", mode: "view" },
    });
    expect(shell.calls[1]?.command).toBe("codex_status");
  });

  it("runs a Codex choice only while the tab's access is as the menu showed it", async () => {
    const notice = document.createElement("div");
    notice.id = "tab-notification";
    document.body.append(notice);
    let current = share();
    const action = vi.fn(() => Promise.reject("codex-session-closed"));
    // The texts are the ones the integration hands the strip.
    const handler: CodexTabHandler = {
      ...createCodexHandler(sessions({})),
      sessionId: () => "session-1",
      state: () => current,
      enabled: () => true,
      available: () => true,
      action,
    };
    const open = createTabMenu({
      tabs: () => [{ id: "tab-1", title: "web" }],
      actionable: () => true,
      duplicate: vi.fn(),
      move: vi.fn(),
      close: vi.fn(),
      closeOthers: vi.fn(),
      codexHandler: () => handler,
    });
    const choose = (text: string): void =>
      [...document.querySelectorAll<HTMLElement>(".tab-menu-item")].find((item) => item.textContent?.includes(text))!.click();
    open("tab-1", { x: 0, y: 0 }, true);
    expect(document.querySelector(".tab-context-menu")?.getAttribute("aria-label")).toBe("Codex");
    current = share({ mode: "view" });
    choose("Revoke Codex access");
    expect(action).not.toHaveBeenCalled();
    expect(notice.textContent).toBe("This tab's access changed. Open the Codex menu again.");
    open("tab-1", { x: 0, y: 0 }, true);
    choose("Revoke Codex access");
    expect(action).toHaveBeenCalledWith("tab-1", "revoke");
    await vi.waitFor(() => expect(notice.textContent).toContain("Could not complete the action"));
  });

  it("answers a privacy reset only for a session this window owns", async () => {
    onCodexPrivacyReset((sessionId) => sessionId === "session-1");
    await answerPrivacyReset({ sessionId: "elsewhere", shareId: "s", epoch: 3 });
    expect(shell.calls).toHaveLength(0);
    await answerPrivacyReset({ sessionId: "session-1", shareId: "s", epoch: 3 });
    expect(shell.calls[0]).toEqual({ command: "codex_privacy_ready", args: { id: "session-1", shareId: "s", epoch: 3 } });
  });
});

describe("codex settings section", () => {
  function mount(): HTMLElement {
    const container = document.createElement("section");
    document.body.append(container);
    initializeCodexSettings(container);
    return container;
  }

  it("shows only the connect button and why it is off in a plain browser", () => {
    shell.inside = false;
    const container = mount();
    const connect = container.querySelector<HTMLButtonElement>(".codex-connection")!;
    expect(connect.disabled).toBe(true);
    expect(container.querySelector("[role=status]")?.textContent).toContain("browser preview");
    expect(container.querySelector<HTMLElement>(".codex-access-overview")!.hidden).toBe(true);
    expect(container.querySelector(".codex-bookmark-access")).toBeNull();
  });

  it("lists shares with their buttons and copies one prompt for the selection", async () => {
    const view = share({ id: "22222222-2222-4222-8222-222222222222", sessionId: "s2", title: "db", mode: "view" });
    const privateOne = share({ private: true, paused: true });
    acceptCodexStatus({ enabled: true, shares: [privateOne, view], error: null });
    const container = mount();
    const rows = [...container.querySelectorAll<HTMLElement>(".codex-share")];
    expect(rows).toHaveLength(2);
    const buttons = (row: HTMLElement) => [...row.querySelectorAll<HTMLButtonElement>(".codex-icon-button")];
    expect(buttons(rows[0]!).map((button) => [button.title, button.disabled])).toEqual([
      ["Copy connection prompt", false],
      ["Resume Codex input", true],
      ["Show future output to Codex", false],
      ["Revoke Codex access", false],
    ]);
    expect(buttons(rows[1]!).map((button) => button.title)).not.toContain("Pause Codex input");
    expect(rows[1]!.querySelector(".codex-share-state")?.textContent).toBe("Ready · View only");
    for (const row of rows) row.querySelector<HTMLInputElement>("input")!.click();
    const copy = container.querySelector<HTMLButtonElement>("[data-codex-focus=copy-selected]")!;
    expect(copy.hidden).toBe(false);
    copy.click();
    await vi.waitFor(() => expect(container.querySelector("[role=status]")?.textContent).toBe("Connection prompt copied."));
    expect(shell.calls.at(-1)?.args).toEqual({ shareIds: [privateOne.id, view.id], text: sharesPrompt([privateOne, view]) });
  });

  it("keeps the newest 32 journal lines across shares", () => {
    const journal = (offset: number) => Array.from({ length: 20 }, (_, i) => ({ at: offset + i * 2, action: "read" }));
    acceptCodexStatus({
      enabled: true,
      shares: [share({ journal: journal(0) }), share({ id: "b", sessionId: "s2", title: "db", journal: journal(1) })],
      error: null,
    });
    const lines = mount().querySelectorAll(".codex-journal .settings-hint");
    expect(lines).toHaveLength(32);
    expect(lines[0]?.textContent).toContain("db · Recently read terminal");
  });

  it("shows the bridge's error and a config conflict from switching on", async () => {
    acceptCodexStatus({ enabled: false, shares: [], error: "codex-bridge-busy" });
    shell.answers.set("codex_configure", () => Promise.reject("codex-config-conflict"));
    const container = mount();
    const status = container.querySelector("[role=status]")!;
    expect(status.textContent).toContain("Could not complete the action");
    container.querySelector<HTMLButtonElement>(".codex-connection")!.click();
    await vi.waitFor(() => expect(status.textContent).toContain("another installation"));
    expect(shell.calls.find((call) => call.command === "codex_configure")?.args).toEqual({ enabled: true });
  });

  it("says in the status that the entry could not be updated while the integration stays on", () => {
    acceptCodexStatus({ enabled: true, shares: [], error: "codex-config-outdated" });
    const container = mount();
    const status = container.querySelector("[role=status]")!;
    expect(status.textContent).toContain("keeps using the entry as it is");
    expect(container.querySelector<HTMLButtonElement>(".codex-connection")!.textContent).toBe("Disconnect Codex");
  });
});
