// The window's operation loop against a stand-in for the back end's operation table: every
// kind of operation to each of the results the agent can read, and the fetches that must
// not lose an operation.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../helpers/shell-fake";
import { command, commandLibrary, server, serverLibrary } from "../helpers/library-samples";
import { OperationsBackend, type StoredOperation } from "../helpers/operations-backend";
import { installMemoryLocks } from "../helpers/web-locks";

vi.mock("../../src/platform", async () => (await import("../helpers/shell-fake")).platformFake);

const security = vi.hoisted(() => ({ locked: false, listeners: [] as Array<() => void> }));
vi.mock("../../src/security", () => ({
  isLocked: () => security.locked,
  lockEpoch: () => 0,
  onSecurityChange: (listener: () => void) => void security.listeners.push(listener),
}));

import { initializeCodexOperations } from "../../src/codex/approvals";
import { refreshCodexPolicy, resetCodexPolicy } from "../../src/codex/policy-cache";
import { readCommands } from "../../src/commands/command-store";
import type { SessionController } from "../../src/sessions/controller";
import { CODEX_CONNECT_FAILED } from "../../src/sessions/session-actions";
import { storageKeys } from "../../src/storage";
import type { TabManager } from "../../src/tabs/core/tab-manager-types";
import type { TabRecord } from "../../src/tabs/core/tab-record";

const CONFLICT =
  "codex-command-conflict: Read the command again and review concurrent changes before proposing another edit.";
const FAILED = { error: "codex-operation-failed" };
const CONNECTED = { tab_id: "tab-1", snapshot: "$ " };

// The tab strip and the session controller as the loop sees them: tabs it opens for an
// operation, sessions that connect when the test says so.
function windowStandIn() {
  const tabs: TabRecord[] = [];
  const opened = new Map<string, string>();
  const tabListeners = new Set<() => void>();
  const sessionListeners = new Set<() => void>();
  const connected = new Set<string>();
  const state = { busy: false };
  const notify = (listeners: Set<() => void>): void => {
    for (const listener of [...listeners]) listener();
  };
  const open = (operationId: string, serverId?: string): string | undefined => {
    if (state.busy) return undefined;
    const id = `tab-${tabs.length + 1}`;
    tabs.push({ id, title: null, codexOperationId: operationId, ...(serverId === undefined ? { kind: "editor" as const } : { serverId }) });
    opened.set(operationId, id);
    notify(tabListeners);
    return id;
  };
  const subscribe = (listeners: Set<() => void>) => (listener: () => void) => {
    listeners.add(listener);
    return () => void listeners.delete(listener);
  };
  const tabManager = {
    getTabs: () => tabs,
    onChange: subscribe(tabListeners),
    openServer: (serverId: string, _newTab: boolean, operationId?: string) => open(operationId ?? "", serverId),
    openCodexConnection: (operationId: string) => open(operationId),
  } as unknown as TabManager;
  const sessions = {
    onChange: subscribe(sessionListeners),
    onCodexProgress: subscribe(sessionListeners),
    codexProgress: (tabId: string) => (tabs.find((tab) => tab.id === tabId)?.serverId === undefined ? "waiting_form" : "connecting"),
    codexSession: (tabId: string, withSnapshot = false) =>
      connected.has(tabId) ? { id: `session-${tabId}`, title: "web", snapshot: withSnapshot ? "$ " : "" } : undefined,
  } as unknown as SessionController;
  return {
    tabManager,
    sessions,
    tabs,
    state,
    opened,
    // Waits for the tab of an operation and hands back its id.
    async tabFor(operation: StoredOperation): Promise<string> {
      await vi.waitFor(() => expect(opened.has(operation.id)).toBe(true));
      return opened.get(operation.id)!;
    },
    // Progress reports and tab changes that bring nothing new.
    stir(): void {
      notify(sessionListeners);
      notify(tabListeners);
    },
    connect(tabId: string): void {
      connected.add(tabId);
      notify(sessionListeners);
    },
    close(tabId: string): void {
      tabs.splice(
        tabs.findIndex((tab) => tab.id === tabId),
        1,
      );
      notify(tabListeners);
    },
  };
}
type Window = ReturnType<typeof windowStandIn>;

const dialog = (): HTMLDialogElement | null => document.querySelector("dialog");

async function answer(choice: string): Promise<void> {
  await vi.waitFor(() => expect(dialog()).not.toBeNull());
  dialog()!.querySelector<HTMLButtonElement>(`button[data-answer=${choice}]`)!.click();
}

const settle = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

let backend: OperationsBackend;

async function start(): Promise<Window> {
  const window = windowStandIn();
  await initializeCodexOperations(window.tabManager, window.sessions, { refreshPolicy: refreshCodexPolicy });
  return window;
}

const published = { ...command(), serverId: null, serverFolderId: null };

beforeEach(() => {
  shell.reset();
  shell.inside = true;
  security.locked = false;
  security.listeners = [];
  resetCodexPolicy();
  installMemoryLocks();
  localStorage.clear();
  localStorage.setItem(storageKeys.servers, serverLibrary([server({ id: "s1", name: "Web" })]));
  localStorage.setItem(storageKeys.commands, commandLibrary([command()]));
  document.body.replaceChildren();
  backend = new OperationsBackend();
});

afterEach(() => {
  vi.useRealTimers();
});

interface Case {
  name: string;
  operation: Partial<StoredOperation> & { kind: string };
  act?: (window: Window, operation: StoredOperation) => Promise<void> | void;
  // What the agent reads afterwards.
  result: unknown;
  decisions?: string[];
  check?: (window: Window, operation: StoredOperation) => void;
}

// The tab of a connecting operation: connected after sweeps that bring nothing new, closed,
// or its connection failed.
async function connectWhenOpened(window: Window, operation: StoredOperation): Promise<void> {
  const tab = await window.tabFor(operation);
  window.stir();
  window.connect(tab);
}

async function closeWhenOpened(window: Window, operation: StoredOperation): Promise<void> {
  window.close(await window.tabFor(operation));
}

async function failWhenOpened(window: Window, operation: StoredOperation): Promise<void> {
  await window.tabFor(operation);
  globalThis.window.dispatchEvent(new CustomEvent(CODEX_CONNECT_FAILED, { detail: operation.id }));
}

const unchangedLibrary = (): void => expect(readCommands().commands).toEqual([command()]);

const cases: Case[] = [
  {
    name: "save for a server",
    operation: { kind: "save", arguments: { name: "Deploy", command: "make deploy", server_id: "s1" } },
    result: { saved: true, command_id: expect.any(String), server_id: "s1" },
    check: (_window, operation) => {
      const library = readCommands();
      const saved = library.commands.find((entry) => entry.id === (operation.result as { command_id: string }).command_id);
      expect(saved).toMatchObject({ name: "Deploy", command: "make deploy" });
      expect(library.folders.find((folder) => folder.id === saved?.folderId)?.serverId).toBe("s1");
    },
  },
  {
    name: "save without a server",
    operation: { kind: "save", arguments: { name: "", command: "uptime" } },
    result: { saved: true, command_id: expect.any(String), server_id: null },
  },
  {
    name: "save for a server deleted meanwhile",
    operation: { kind: "save", arguments: { name: "Deploy", command: "make deploy", server_id: "gone" } },
    result: { error: "codex-server-not-found" },
    check: (_window, operation) => {
      expect(backend.calls("codex_begin", operation.id)).toBe(0);
      unchangedLibrary();
    },
  },
  {
    name: "save refused by the back end",
    operation: { kind: "save", refuseBegin: "codex-save-not-permitted", arguments: { name: "n", command: "ls" } },
    result: FAILED,
    check: unchangedLibrary,
  },
  {
    name: "save the library refuses",
    operation: { kind: "save", arguments: { name: "n".repeat(121), command: "ls" } },
    result: FAILED,
    check: unchangedLibrary,
  },
  {
    name: "update",
    operation: { kind: "update", arguments: { expected: published, name: "Listing", command: "ls -l" } },
    result: { updated: true, command_id: "c1" },
    check: () => expect(readCommands().commands).toEqual([command({ name: "Listing", command: "ls -l" })]),
  },
  {
    name: "update of a command changed since the agent read it",
    operation: { kind: "update", arguments: { expected: { ...published, command: "ls" }, command: "ls -l" } },
    result: { error: CONFLICT },
    check: unchangedLibrary,
  },
  {
    name: "update the back end finds conflicting",
    operation: { kind: "update", refuseBegin: "codex-command-conflict", arguments: { expected: published, command: "ls -l" } },
    result: { error: CONFLICT },
    check: unchangedLibrary,
  },
  {
    name: "update refused by the back end",
    operation: { kind: "update", refuseBegin: "codex-save-not-permitted", arguments: { expected: published, command: "ls -l" } },
    result: FAILED,
    check: unchangedLibrary,
  },
  {
    name: "share all, control",
    operation: { kind: "share_all", approved: false, arguments: { titles: ["web", ""] } },
    act: () => answer("control"),
    result: { mode: "control", shared: 1 },
    decisions: ["control"],
  },
  {
    name: "share all, view",
    operation: { kind: "share_all", approved: false, arguments: { titles: ["web"] } },
    act: () => answer("view"),
    result: { mode: "view", shared: 1 },
    decisions: ["view"],
  },
  {
    name: "share all, denied",
    operation: { kind: "share_all", approved: false },
    act: () => answer("deny"),
    result: { error: "codex-user-denied" },
    decisions: ["deny"],
  },
  {
    name: "share all, every access revoked while asking",
    operation: { kind: "share_all", approved: false },
    act: async () => {
      await vi.waitFor(() => expect(dialog()).not.toBeNull());
      shell.emit("codex-all-revoked", null);
    },
    result: { error: "codex-user-denied" },
    decisions: ["deny"],
  },
  {
    name: "share all, gone before its dialog",
    operation: { kind: "share_all", approved: false, listings: 1 },
    result: FAILED,
    decisions: [],
    check: () => expect(dialog()).toBeNull(),
  },
  {
    name: "manual, connected",
    operation: { kind: "manual" },
    act: connectWhenOpened,
    result: CONNECTED,
    check: (window, operation) => {
      expect(operation.progress).toEqual(["waiting_form"]);
      expect(window.tabs[0]?.codexOperationId).toBeUndefined();
    },
  },
  {
    name: "manual, tab closed",
    operation: { kind: "manual" },
    act: closeWhenOpened,
    result: { error: "codex-tab-closed" },
  },
  {
    name: "manual, connection failed",
    operation: { kind: "manual" },
    act: failWhenOpened,
    result: { error: "codex-connection-failed" },
    check: (window) => expect(window.tabs[0]?.codexOperationId).toBeUndefined(),
  },
  {
    name: "manual, no tab opened",
    operation: { kind: "manual" },
    act: (window) => void (window.state.busy = true),
    result: FAILED,
  },
  {
    name: "manual refused by the back end",
    operation: { kind: "manual", refuseBegin: "update-busy" },
    result: FAILED,
    check: (window) => expect(window.tabs).toHaveLength(0),
  },
  {
    name: "connect without asking",
    operation: { kind: "connect", arguments: { server_id: "s1" } },
    act: connectWhenOpened,
    result: CONNECTED,
    decisions: [],
    check: (window, operation) => {
      expect(window.tabs[0]?.serverId).toBe("s1");
      expect(operation.progress).toEqual(["connecting"]);
    },
  },
  {
    name: "connect, only this time",
    operation: { kind: "connect", approved: false, arguments: { server_id: "s1", title: "Web", address: "deploy@example.test:22" } },
    act: async (window, operation) => {
      await vi.waitFor(() => expect(dialog()?.querySelector(".settings-hint")?.textContent).toBe("Web · deploy@example.test:22"));
      await answer("once");
      window.connect(await window.tabFor(operation));
    },
    result: CONNECTED,
    decisions: ["once"],
  },
  {
    name: "connect, without asking from now on",
    operation: { kind: "connect", approved: false, arguments: { server_id: "s1" } },
    act: async (window, operation) => {
      await answer("always");
      window.connect(await window.tabFor(operation));
    },
    result: CONNECTED,
    decisions: ["always"],
  },
  {
    name: "connect, denied",
    operation: { kind: "connect", approved: false, arguments: { server_id: "s1" } },
    act: () => answer("deny"),
    // The back end holds the denial; the page's own failure after it is refused.
    result: { error: "codex-user-denied" },
    decisions: ["deny"],
    check: (window, operation) => {
      expect(window.tabs).toHaveLength(0);
      expect(backend.refused).toContainEqual({ command: "codex_complete", id: operation.id, error: "codex-operation-unavailable" });
    },
  },
  {
    name: "connect, tab closed",
    operation: { kind: "connect", arguments: { server_id: "s1" } },
    act: closeWhenOpened,
    result: { error: "codex-tab-closed" },
  },
  {
    name: "connect, connection failed",
    operation: { kind: "connect", arguments: { server_id: "s1" } },
    act: failWhenOpened,
    result: { error: "codex-connection-failed" },
  },
  {
    name: "connect refused by the back end",
    operation: { kind: "connect", refuseBegin: "codex-server-not-permitted", arguments: { server_id: "s1" } },
    result: FAILED,
    check: (window) => expect(window.tabs).toHaveLength(0),
  },
];

describe("the window's operation loop", () => {
  it.each(cases.map((entry) => [entry.name, entry] as const))("%s", async (_name, entry) => {
    const window = await start();
    const operation = backend.request({ id: entry.name.replaceAll(/\W+/g, "-"), ...entry.operation });
    await entry.act?.(window, operation);
    await vi.waitFor(() => expect(operation.result).toBeDefined());
    await settle();
    expect(operation.result).toEqual(entry.result);
    if (entry.decisions) expect(operation.decisions).toEqual(entry.decisions);
    entry.check?.(window, operation);
  });

  it("completes a tab that never connects, and denies a dialog left open, after three minutes", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const window = await start();
    const manual = backend.request({ id: "manual", kind: "manual" });
    const connect = backend.request({ id: "connect", kind: "connect", arguments: { server_id: "s1" } });
    const asked = backend.request({ id: "asked", kind: "connect", approved: false, arguments: { server_id: "s1" } });
    const share = backend.request({ id: "share", kind: "share_all", approved: false });
    await vi.advanceTimersByTimeAsync(0);
    expect([window.opened.has("manual"), window.opened.has("connect"), dialog() !== null]).toEqual([true, true, true]);
    await vi.advanceTimersByTimeAsync(179999);
    expect([manual.result, connect.result, asked.result]).toEqual([undefined, undefined, undefined]);
    await vi.advanceTimersByTimeAsync(1);
    expect(manual.result).toEqual({ error: "codex-operation-expired" });
    expect(connect.result).toEqual({ error: "codex-operation-expired" });
    expect(asked.decisions).toEqual(["deny"]);
    // The share dialog waited for its turn; its own three minutes start then.
    expect(share.decisions).toEqual([]);
    await vi.advanceTimersByTimeAsync(180000);
    expect(share.decisions).toEqual(["deny"]);
  });

  it("handles an operation listed by two fetches once", async () => {
    await start();
    const operation = backend.add({ id: "twice", kind: "share_all", approved: false });
    shell.emit("codex-operation", null);
    shell.emit("codex-operation", null);
    await answer("view");
    await vi.waitFor(() => expect(operation.decisions).toEqual(["view"]));
    shell.emit("codex-operation", null);
    await settle();
    expect(document.querySelectorAll("dialog")).toHaveLength(0);
    expect(backend.refused).toEqual([]);
  });

  it("fetches again when an operation is announced while a fetch is under way", async () => {
    await start();
    backend.holdPending = true;
    const first = backend.request({ id: "first", kind: "save", arguments: { name: "a", command: "ls" } });
    await vi.waitFor(() => expect(shell.calls.filter((call) => call.command === "codex_pending")).toHaveLength(2));
    const second = backend.request({ id: "second", kind: "save", arguments: { name: "b", command: "ls" } });
    backend.releasePending();
    await vi.waitFor(() => expect(first.result).toMatchObject({ saved: true }));
    await vi.waitFor(() => expect(second.result).toMatchObject({ saved: true }));
  });

  it("refreshes the policy and fetches after an unlock even when the catalogue cannot be published", async () => {
    const window = await start();
    security.locked = true;
    for (const listener of security.listeners) listener();
    backend.add({ id: "waiting", kind: "manual" });
    backend.failCatalog = true;
    shell.calls = [];
    security.locked = false;
    for (const listener of security.listeners) listener();
    await vi.waitFor(() => expect(window.opened.has("waiting")).toBe(true));
    const commands = shell.calls.map((call) => call.command);
    expect(commands.indexOf("codex_policy")).toBeGreaterThan(commands.indexOf("codex_catalog"));
    // The failed pass leaves the back end with the empty catalogue.
    expect(shell.calls.find((call) => call.command === "codex_catalog" && (call.args.catalog as { servers: unknown[] }).servers.length === 0)).toBeDefined();
  });

  it("refreshes the policy after a library change even when the catalogue cannot be published", async () => {
    await start();
    backend.failCatalog = true;
    shell.calls = [];
    localStorage.setItem(storageKeys.servers, serverLibrary([server({ id: "s2" })]));
    globalThis.window.dispatchEvent(new Event("kestrovan:servers-changed"));
    await vi.waitFor(() => expect(shell.calls.map((call) => call.command)).toContain("codex_policy"));
  });
});
