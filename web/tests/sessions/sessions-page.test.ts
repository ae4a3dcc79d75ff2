import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/platform", async () => (await import("../helpers/sessions-fakes")).platformFake);

import { applyLanguage } from "../../src/i18n/runtime";
import { validateConnection, type ServerRecord } from "../../src/library";
import { createTerminalSessions, type SessionController } from "../../src/sessions/controller";
import type { SessionEvent } from "../../src/sessions/core/session-events";
import type { SessionPage } from "../../src/sessions/session-page";
import { configureSessionServices, type SavedSecretStatus } from "../../src/sessions/session-services";
import { setTerminalViewLoader } from "../../src/sessions/terminal-loader";
import { discardSpareView } from "../../src/sessions/spare-view";
import { createTabStrip } from "../../src/tabs/tab-manager";
import type { TabManager } from "../../src/tabs/core/tab-manager-types";
import { setTerminalPreferencesSource } from "../../src/terminal/preferences-source";
import { createTerminalView } from "../../src/terminal/view";
import {
  backend,
  standaloneServices,
  deferred,
  FakeChannel,
  installMatchMedia,
  platformFake,
  renderShellSkeleton,
  SAVED_SERVER,
  settle,
} from "../helpers/sessions-fakes";

const SERVER: ServerRecord = { ...SAVED_SERVER };

let servers: ServerRecord[];
let stored: SavedSecretStatus;
let tabs: TabManager;
let sessions: SessionController;

function useServices(): void {
  configureSessionServices({
    ...standaloneServices(),
    readServers: () => ({ version: 1, folders: [], servers }),
    credentialStatus: () => Promise.resolve(stored),
    authorizationStatus: () => Promise.resolve(stored),
  });
}

function start(): void {
  tabs = createTabStrip("");
  sessions = createTerminalSessions(tabs);
}

function activePage(): SessionPage {
  const page = sessions.page(tabs.getActive()?.id as string);
  if (!page) throw new Error("no page");
  return page;
}

function channel(): FakeChannel<SessionEvent> {
  const last = backend.channels[backend.channels.length - 1];
  if (!last) throw new Error("no channel");
  return last as FakeChannel<SessionEvent>;
}

function send(...messages: SessionEvent[]): void {
  for (const message of messages) channel().deliver(message);
}

function noticeText(page: SessionPage): string {
  const notice = page.page.querySelector<HTMLElement>(".session-notice");
  return notice && !notice.hidden ? (notice.textContent ?? "") : "";
}

async function openConnected(): Promise<SessionPage> {
  stored = { password: true, passphrase: false, sudoPassword: false };
  backend.handlers.set("ssh_connect", () => "session-1");
  tabs.openServer(SERVER.id, false);
  await vi.waitFor(() => expect(activePage().state.core.sessionId).toBe("session-1"));
  send({ type: "connected" });
  return activePage();
}

describe("session page", () => {
  beforeEach(() => {
    backend.reset();
    renderShellSkeleton();
    installMatchMedia();
    servers = [{ ...SERVER }];
    stored = { password: false, passphrase: false, sudoPassword: false };
    setTerminalPreferencesSource({ read: () => ({ font: "system", fontSize: 14 }), subscribe: () => () => undefined });
    setTerminalViewLoader(() => Promise.resolve(createTerminalView));
    discardSpareView();
    useServices();
    start();
  });

  afterEach(() => {
    for (const tab of [...tabs.getTabs()]) sessions.page(tab.id)?.dispose();
  });

  it("connects a saved server with a stored password at once, 80 x 24, naming the credential", async () => {
    await openConnected();
    const [call] = backend.called("ssh_connect");
    expect(call?.request).toMatchObject({
      codexTabId: tabs.getActive()?.id,
      codexTitle: "db",
      savedServerId: SERVER.id,
      credentialId: SERVER.id,
      host: "db.example",
      port: 2222,
      method: "password",
      password: "",
      reconnecting: false,
      cols: 80,
      rows: 24,
    });
    expect(call?.onEvent).toBeInstanceOf(FakeChannel);
    expect(activePage().connected()).toBe(true);
    expect(activePage().page.querySelector<HTMLElement>(".session-login")?.hidden).toBe(true);
    expect(document.querySelector("#status-bar > span")?.textContent).toBe("db · ops@db.example:2222 · Connected");
  });

  it("asks for the password when nothing is stored and sends what was typed, then empties the field", async () => {
    backend.handlers.set("ssh_connect", () => "session-1");
    tabs.openServer(SERVER.id, false);
    const page = activePage();
    await vi.waitFor(() => expect(page.state.core.needsSecret).toBe(true));
    expect(backend.called("ssh_connect")).toHaveLength(0);
    const field = page.page.querySelector<HTMLInputElement>(`#session-secret-${tabs.getActive()?.id}`) as HTMLInputElement;
    expect(field.hidden).toBe(false);
    expect(page.page.querySelector(".session-step[aria-current='step'] .session-step-detail")?.textContent).toBe(
      "Enter a password to continue. It has not been saved for this connection.",
    );
    expect(page.page.querySelector<HTMLInputElement>(".session-remember input")?.checked).toBe(true);
    field.value = "hunter2";
    page.page.querySelector<HTMLFormElement>(".session-login")?.requestSubmit();
    await vi.waitFor(() => expect(backend.called("ssh_connect")).toHaveLength(1));
    expect(backend.called("ssh_connect")[0]?.request).toMatchObject({ password: "hunter2" });
    expect(field.value).toBe("");
  });

  it("holds messages that arrive before ssh_connect returns and handles them in order afterwards", async () => {
    stored = { password: true, passphrase: false, sudoPassword: false };
    const connecting = deferred<string>();
    backend.handlers.set("ssh_connect", () => connecting.promise);
    tabs.openServer(SERVER.id, false);
    const page = activePage();
    await vi.waitFor(() => expect(backend.called("ssh_connect")).toHaveLength(1));
    send(
      { type: "phase", phase: "verifying" },
      { type: "host_key", host: "::1", port: 22, algorithm: "ssh-ed25519", fingerprint: "SHA256:new", previous: null },
    );
    expect(page.state.core.phase.name).not.toBe("host-key");
    expect(page.state.core.step).toBe(1);
    connecting.resolve("session-1");
    await vi.waitFor(() => expect(page.state.core.phase.name).toBe("host-key"));
    expect(page.state.core.step).toBe(2);
    expect(page.status()).toContain("Verify server");
    expect(page.page.querySelector(".session-verify-address")?.textContent).toBe("[::1]:22");
    expect(page.codexProgress()).toBe("waiting_host_key");
  });

  it.each([
    [null, true, "trust"],
    [{ algorithm: "ssh-rsa", fingerprint: "SHA256:old" }, true, "replace"],
    [null, false, "reject"],
  ])("answers a host key (previous %o, confirm %s) with %s", async (previous, confirm, decision) => {
    const page = await openConnected();
    send({ type: "host_key", host: "db.example", port: 2222, algorithm: "ssh-ed25519", fingerprint: "SHA256:x", previous });
    const button = page.page.querySelector<HTMLButtonElement>(
      confirm ? ".session-verification-actions .primary" : ".session-verification-actions button:not(.primary)",
    );
    button?.click();
    await vi.waitFor(() => expect(backend.called("ssh_trust")).toEqual([{ id: "session-1", decision }]));
    await vi.waitFor(() => expect(page.state.core.phase.name).not.toBe("host-key"));
  });

  it("stops the session when the back end no longer takes the host-key answer", async () => {
    stored = { password: true, passphrase: false, sudoPassword: false };
    backend.handlers.set("ssh_connect", () => "session-1");
    backend.handlers.set("ssh_trust", () => Promise.reject("The host key request expired."));
    tabs.openServer(SERVER.id, false);
    const page = activePage();
    await vi.waitFor(() => expect(page.state.core.sessionId).toBe("session-1"));
    send({ type: "host_key", host: "h", port: 22, algorithm: "a", fingerprint: "f", previous: null });
    page.page.querySelector<HTMLButtonElement>(".session-verification-actions .primary")?.click();
    await vi.waitFor(() => expect(backend.called("ssh_disconnect")).toHaveLength(1));
    expect(noticeText(page)).toBe("The host key request expired. Connect again.");
    expect(page.state.core.phase.name).toBe("idle");
  });

  it("acknowledges each output chunk only after the terminal has processed it, in order", async () => {
    const page = await openConnected();
    const encoder = new TextEncoder();
    send({ type: "data", sequence: 1, data: encoder.encode("hello ") }, { type: "data", sequence: 2, data: Array.from(encoder.encode("world")) });
    expect(backend.called("ssh_ack")).toHaveLength(0);
    await vi.waitFor(() => expect(backend.called("ssh_ack")).toEqual([
      { id: "session-1", sequence: 1 },
      { id: "session-1", sequence: 2 },
    ]));
    await vi.waitFor(() => expect(page.state.acknowledged).toBe(2));
    expect(page.state.view?.terminal.buffer.active.getLine(0)?.translateToString(true)).toBe("hello world");
  });

  it("gives an output chunk's array back once, as soon as its text is decoded", async () => {
    const page = await openConnected();
    platformFake.releaseOutput.mockClear();
    const data = new TextEncoder().encode("pooled");
    send({ type: "data", sequence: 1, data });
    // The terminals read the decoded text, never the array.
    expect(platformFake.releaseOutput).toHaveBeenCalledTimes(1);
    expect([...platformFake.releaseOutput.mock.calls[0]![0]]).toEqual([...data]);
    await vi.waitFor(() => expect(backend.called("ssh_ack")).toEqual([{ id: "session-1", sequence: 1 }]));
    expect(platformFake.releaseOutput).toHaveBeenCalledTimes(1);
    expect(page.state.view?.codexTerminal().buffer.active.getLine(0)?.translateToString(true)).toBe("pooled");
  });

  it("ignores messages of an earlier attempt after the page stopped", async () => {
    const page = await openConnected();
    const old = channel();
    old.deliver({ type: "closed", exit_code: 0, retryable: false });
    expect(page.connected()).toBe(false);
    const generation = page.state.core.generation;
    page.page.querySelector<HTMLButtonElement>(".session-lost-actions .primary")?.click();
    await vi.waitFor(() => expect(page.state.core.generation).toBeGreaterThan(generation));
    old.deliver({ type: "connected" });
    old.deliver({ type: "data", sequence: 9, data: [65] });
    await settle();
    expect(page.connected()).toBe(false);
    expect(backend.called("ssh_ack")).toHaveLength(0);
  });

  it("moves the steps by phase and shows network help only for network phases", async () => {
    stored = { password: true, passphrase: false, sudoPassword: false };
    backend.handlers.set("ssh_connect", () => "session-1");
    tabs.openServer(SERVER.id, false);
    const page = activePage();
    await vi.waitFor(() => expect(page.state.core.sessionId).toBe("session-1"));
    const cases: Array<[string, number, boolean]> = [
      ["verifying", 2, false],
      ["authenticating", 3, false],
      ["opening", 4, false],
      ["network_access", 1, true],
      ["something_new", 1, false],
      ["network_checking", 1, true],
    ];
    for (const [phase, step, help] of cases) {
      send({ type: "phase", phase });
      expect([phase, page.state.core.step, page.state.core.networkHelp]).toEqual([phase, step, help]);
    }
    const items = page.page.querySelectorAll<HTMLElement>(".session-step");
    expect(items[0]?.dataset.state).toBe("done");
    expect(items[1]?.dataset.state).toBe("active");
    expect(items[2]?.dataset.state).toBe("pending");
    // A step that is under way reads as running, a passed one as done.
    const headings = (): string[] => [...items].map((item) => item.querySelector("h2")?.textContent ?? "");
    expect(headings()[1]).toBe("Connecting…");
    send({ type: "phase", phase: "opening" });
    expect(headings()).toEqual(["Prepare connection", "Connected", "Verify server identity", "Authenticated", "Prepare terminal"]);
  });

  it("explains what blocks the network below the notice and opens the network settings", async () => {
    stored = { password: true, passphrase: false, sudoPassword: false };
    backend.handlers.set("ssh_connect", () => "session-1");
    const opening = [deferred<null>(), deferred<null>()];
    let openings = 0;
    backend.handlers.set("open_network_settings", () => opening[openings++]?.promise);
    tabs.openServer(SERVER.id, false);
    const page = activePage();
    await vi.waitFor(() => expect(page.state.core.sessionId).toBe("session-1"));
    const help = (): HTMLDetailsElement => page.page.querySelector<HTMLDetailsElement>(".network-access-help") as HTMLDetailsElement;
    expect(help()).toBeNull();
    send({ type: "phase", phase: "network_access" }, { type: "network_waiting", message: "ssh-network-permission" });
    expect(noticeText(page)).toContain("using the instructions below.");
    expect(help().hidden).toBe(false);
    expect(page.page.querySelector(".session-notice")?.nextElementSibling).toBe(help());
    const steps = [...help().querySelectorAll("ol > li")].map((item) => item.textContent ?? "");
    expect(steps).toHaveLength(3);
    expect(steps.join(" ")).toMatch(/network is down.*VPN.*firewall rule/);
    expect(help().querySelector(".network-access-return")?.textContent).toBe(
      "Return to Kestrovan. It will check the connection and continue automatically.",
    );
    const button = help().querySelector<HTMLButtonElement>(".command-button") as HTMLButtonElement;
    const failure = help().querySelector<HTMLElement>('.session-notice[role="alert"]') as HTMLElement;
    expect(button.textContent).toBe("Open system settings");

    // A failure shows the command's error text; a second click while it runs does nothing.
    button.click();
    button.click();
    expect(button.disabled).toBe(true);
    opening[0]?.reject("network-settings-unavailable");
    await vi.waitFor(() => expect(button.disabled).toBe(false));
    expect(failure.hidden).toBe(false);
    expect(failure.textContent).toBe("Could not open the network settings. Open your desktop's settings and choose Network.");
    expect(button.textContent).toBe("Open system settings");

    button.click();
    expect(failure.hidden).toBe(true);
    opening[1]?.resolve(null);
    await vi.waitFor(() => expect(button.textContent).toBe("Open settings again"));
    expect(backend.called("open_network_settings")).toEqual([{}, {}]);

    // Stopping the page (here by the lock) forgets it all.
    const shown = help();
    shown.open = true;
    page.lock();
    expect(shown.open).toBe(false);
    expect(button.textContent).toBe("Open system settings");
  });

  it("shows errors by their translation and the ended view after a connected session closes", async () => {
    const page = await openConnected();
    send({ type: "diagnostic", message: "kex detail" }, { type: "error", message: "ssh-transport-lost" });
    expect(noticeText(page)).toBe("The connection was interrupted.");
    send({ type: "closed", exit_code: null, retryable: true });
    expect(page.connected()).toBe(false);
    expect(tabs.getActive()?.recovery?.reconnecting).toBe(true);
    const lost = page.page.querySelector<HTMLElement>(".session-lost");
    expect(lost?.hidden).toBe(false);
    expect(lost?.querySelector("h1")?.textContent).toBe("Connection lost");
    expect(page.page.querySelector<HTMLElement>(".session-terminal")?.hidden).toBe(true);
    expect(tabs.isSessionActive(tabs.getActive()?.id as string)).toBe(false);
  });

  it("asks for the login secret again when the credentials were rejected", async () => {
    stored = { password: true, passphrase: false, sudoPassword: false };
    backend.handlers.set("ssh_connect", () => "session-1");
    tabs.openServer(SERVER.id, false);
    const page = activePage();
    await vi.waitFor(() => expect(page.state.core.sessionId).toBe("session-1"));
    send({ type: "phase", phase: "password_required" });
    expect(page.state.core.needsSecret).toBe(true);
    expect(page.state.core.step).toBe(3);
    send({ type: "error", message: "ssh-auth-failed" });
    expect(noticeText(page)).toBe("The credentials were not accepted. Check the password or SSH key and try again.");
    // The reason is told once: the failed step's hint gives way to the notice.
    const hints = [...page.page.querySelectorAll<HTMLElement>(".session-step-detail")].filter((hint) => !hint.hidden);
    expect(hints.map((hint) => hint.textContent)).toEqual([]);
  });

  it("disconnects a session whose ssh_connect returns after its tab closed", async () => {
    stored = { password: true, passphrase: false, sudoPassword: false };
    const connecting = deferred<string>();
    backend.handlers.set("ssh_connect", () => connecting.promise);
    tabs.openServer(SERVER.id, false);
    await vi.waitFor(() => expect(backend.called("ssh_connect")).toHaveLength(1));
    await tabs.close(tabs.getActive()?.id as string);
    connecting.resolve("late-session");
    await vi.waitFor(() => expect(backend.called("ssh_disconnect")).toEqual([{ id: "late-session" }]));
  });

  it("closing a tab with a live session disconnects it without keeping the agent share", async () => {
    await openConnected();
    const tabId = tabs.getActive()?.id;
    await tabs.close(tabId as string);
    expect(backend.called("ssh_disconnect")).toEqual([{ id: "session-1", retainShare: false, tabId }]);
  });

  it("stops the session when an input slice fails after earlier slices went out", async () => {
    const page = await openConnected();
    let inputs = 0;
    backend.handlers.set("ssh_input", () => {
      inputs += 1;
      if (inputs === 2) return Promise.reject("The server cannot keep up with input. Try again when output finishes.");
      return undefined;
    });
    page.send("x".repeat(20000), false);
    await vi.waitFor(() => expect(backend.called("ssh_disconnect")).toHaveLength(1));
    expect(backend.called("ssh_input")).toHaveLength(2);
    expect(backend.called("ssh_input")[0]?.data).toHaveLength(8192);
    expect(noticeText(page)).toBe("Input could not be sent. The session was stopped to avoid a partial command.");
    expect(backend.called("ssh_disconnect")[0]).toMatchObject({ id: "session-1", retainShare: true });
    expect(page.connected()).toBe(false);
  });

  it("does not stop the session for an input refused because the application locked", async () => {
    const page = await openConnected();
    backend.handlers.set("ssh_input", () => Promise.reject("vault-locked"));
    page.send("ls", true);
    await vi.waitFor(() => expect(backend.called("ssh_input")).toHaveLength(2));
    await settle(10);
    expect(backend.called("ssh_disconnect")).toHaveLength(0);
    expect(page.connected()).toBe(true);
  });

  it("runs a saved command as its text followed by exactly one carriage return", async () => {
    const page = await openConnected();
    sessions.send("uptime", true);
    await vi.waitFor(() => expect(backend.called("ssh_input")).toHaveLength(2));
    const sent = backend.called("ssh_input").map((call) => String.fromCharCode(...(call.data as number[])));
    expect(sent).toEqual(["uptime", "\r"]);
    expect(page.connected()).toBe(true);
  });

  it("reconnects a dropped session by itself into its last directory without the start-up command", async () => {
    servers = [{ ...SERVER, workingDirectory: "/srv", startupCommand: "make watch" }];
    const page = await openConnected();
    expect(backend.called("ssh_connect")[0]?.request).toMatchObject({ workingDirectory: "/srv", startupCommand: "make watch" });
    send({ type: "directory", path: "/tmp" });
    send({ type: "error", message: "ssh-transport-lost" }, { type: "closed", exit_code: null, retryable: true });
    const box = page.page.querySelector<HTMLElement>(".session-recovery") as HTMLElement;
    await vi.waitFor(() => expect(box.hidden).toBe(false));
    expect(box.querySelector("[role=status]")?.textContent).toBe("Connection lost. Reconnecting in 1 s…");
    expect(page.status()).toContain("Reconnecting…");
    backend.handlers.set("ssh_connect", () => "session-2");
    await vi.waitFor(() => expect(backend.called("ssh_connect")).toHaveLength(2), { timeout: 3000 });
    expect(backend.called("ssh_connect")[1]?.request).toMatchObject({
      reconnecting: true,
      workingDirectory: "/tmp",
      startupCommand: "",
      previousSessionId: "session-1",
    });
    await vi.waitFor(() => expect(page.state.core.sessionId).toBe("session-2"));
    send({ type: "connected" });
    expect(page.connected()).toBe(true);
    expect(tabs.getActive()?.recovery).toEqual({ directory: "/tmp", reconnecting: false });
    expect(box.hidden).toBe(true);

    const toggle = document.getElementById("toggle-connection-log") as HTMLButtonElement;
    expect(toggle.hidden).toBe(false);
    expect(toggle.getAttribute("aria-controls")).toBe(page.logId);
    toggle.click();
    expect(page.logOpen()).toBe(true);
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    const lines = (document.getElementById(page.logId)?.querySelector("pre")?.textContent ?? "").split("\n");
    expect(lines.map((line) => line.replace(/^.*? {2}/, ""))).toEqual([
      "Connecting… · ops@db.example:2222",
      "Connected",
      "The connection was interrupted. · ssh-transport-lost",
      "Disconnected",
      "Connecting… · ops@db.example:2222",
      "Connected",
    ]);
  });

  it("asks for the password instead of reconnecting again when the server hung up on the login", async () => {
    const page = await openConnected();
    send({ type: "error", message: "ssh-transport-lost" }, { type: "closed", exit_code: null, retryable: true });
    backend.handlers.set("ssh_connect", () => "session-2");
    await vi.waitFor(() => expect(backend.called("ssh_connect")).toHaveLength(2), { timeout: 3000 });
    await vi.waitFor(() => expect(page.state.core.sessionId).toBe("session-2"));
    // A server with a limit of tries hangs up on the stored password that no longer fits.
    send(
      { type: "phase", phase: "password_required" },
      { type: "error", message: "ssh-transport-lost" },
      { type: "closed", exit_code: null, retryable: false },
    );
    await settle(2500);
    expect(backend.called("ssh_connect")).toHaveLength(2);
    expect(page.state.core.needsSecret).toBe(true);
    expect(page.page.querySelector<HTMLInputElement>(`#session-secret-${tabs.getActive()?.id}`)?.hidden).toBe(false);
    expect(noticeText(page)).toBe("The credentials were not accepted. Check the password or SSH key and try again.");
  });

  it("a lock during the countdown keeps the tab reconnecting; the unlock reconnects", async () => {
    let locked = false;
    const securityListeners: Array<() => void> = [];
    configureSessionServices({
      isLocked: () => locked,
      onSecurityChange: (listener: () => void) => {
        securityListeners.push(listener);
        return () => undefined;
      },
    });
    // A controller of its own, made after the services it listens to.
    renderShellSkeleton();
    start();
    const page = await openConnected();
    send({ type: "closed", exit_code: null, retryable: true });
    const box = page.page.querySelector<HTMLElement>(".session-recovery") as HTMLElement;
    await vi.waitFor(() => expect(box.hidden).toBe(false));
    locked = true;
    window.dispatchEvent(new Event("kestrovan:locked"));
    await settle(1300);
    expect(backend.called("ssh_connect")).toHaveLength(1);
    expect(tabs.getActive()?.recovery?.reconnecting).toBe(true);
    locked = false;
    backend.handlers.set("ssh_connect", () => "session-2");
    for (const listener of securityListeners) listener();
    await vi.waitFor(() => expect(backend.called("ssh_connect")).toHaveLength(2), { timeout: 4000 });
    expect(backend.called("ssh_connect")[1]?.request).toMatchObject({ reconnecting: true });
  }, 15000);

  it("cancel in the recovery box ends the recovery for good", async () => {
    const page = await openConnected();
    send({ type: "closed", exit_code: null, retryable: true });
    const box = page.page.querySelector<HTMLElement>(".session-recovery") as HTMLElement;
    await vi.waitFor(() => expect(box.hidden).toBe(false));
    box.querySelector("button")?.click();
    expect(tabs.getActive()?.recovery?.reconnecting).toBe(false);
    expect(box.hidden).toBe(true);
    await settle(1200);
    expect(backend.called("ssh_connect")).toHaveLength(1);
  });

  it("keeps only the newest 100 log lines, each cut to 2000 characters", async () => {
    const page = await openConnected();
    for (let index = 0; index < 120; index += 1) send({ type: "error", message: `${index} ${"x".repeat(3000)}` });
    const lines = (document.getElementById(page.logId)?.querySelector("pre")?.textContent ?? "").split("\n");
    expect(lines).toHaveLength(100);
    expect(lines.every((line) => line.replace(/^.*? {2}/, "").length === 2000)).toBe(true);
  }, 20000);

  it("writes the log's times in the page's language, not the web view's", async () => {
    const page = await openConnected();
    const lastLine = () => (document.getElementById(page.logId)?.querySelector("pre")?.textContent ?? "").split("\n").at(-1) ?? "";
    try {
      for (const [language, time] of [
        ["de", /^\d{2}:\d{2}:\d{2} {2}/],
        ["uk", /^\d{2}:\d{2}:\d{2} {2}/],
        ["en", /^\d{1,2}:\d{2}:\d{2}\s[AP]M {2}/],
      ] as const) {
        applyLanguage(language);
        send({ type: "error", message: `in ${language}` });
        expect(lastLine()).toMatch(time);
        expect(lastLine().endsWith(`in ${language}`)).toBe(true);
      }
    } finally {
      applyLanguage("en");
    }
  });

  it("never sends a saved command with control characters", async () => {
    const page = await openConnected();
    for (const text of ["echo a\u001b[201~rm -rf x", "ls\rrm x", "echo \u0003", "a\u009bb"]) {
      sessions.send(text, true);
      await settle();
      expect(backend.called("ssh_input")).toHaveLength(0);
      expect(noticeText(page)).toBe("This command holds control characters and was not sent. Remove them in the command editor.");
    }
  });

  it("sends several lines as one bracketed paste when the shell switched it on", async () => {
    const page = await openConnected();
    send({ type: "data", sequence: 1, data: Array.from(new TextEncoder().encode("\u001b[?2004h$ ")) });
    await vi.waitFor(() => expect(page.state.view?.terminal.modes.bracketedPasteMode).toBe(true));
    sessions.send("cd /tmp\r\nls", true);
    await vi.waitFor(() => expect(backend.called("ssh_input")).toHaveLength(2));
    const sent = backend.called("ssh_input").map((call) => String.fromCharCode(...(call.data as number[])));
    expect(sent).toEqual(["\u001b[200~cd /tmp\rls\u001b[201~", "\r"]);
  });

  it.each([
    ["sends nothing when the user declines", false, []],
    ["sends the lines when the user agrees", true, ["cd /tmp\rls"]],
  ])("asks before several lines without bracketed paste: %s", async (_name, agree, expected) => {
    await openConnected();
    sessions.send("cd /tmp\nls", false);
    const dialog = await vi.waitFor(() => {
      const open = document.querySelector<HTMLDialogElement>("dialog.command-confirmation");
      expect(open).not.toBeNull();
      return open as HTMLDialogElement;
    });
    expect(backend.called("ssh_input")).toHaveLength(0);
    dialog.querySelectorAll<HTMLButtonElement>(".command-dialog-actions button")[agree ? 1 : 0].click();
    await settle(5);
    const sent = backend.called("ssh_input").map((call) => String.fromCharCode(...(call.data as number[])));
    expect(sent).toEqual(expected);
  });

  it("runs several lines without asking when the user chose to run the command", async () => {
    await openConnected();
    sessions.send("cd /tmp\nls", true);
    await vi.waitFor(() => expect(backend.called("ssh_input")).toHaveLength(2));
    expect(document.querySelector("dialog.command-confirmation")).toBeNull();
    const sent = backend.called("ssh_input").map((call) => String.fromCharCode(...(call.data as number[])));
    expect(sent).toEqual(["cd /tmp\rls", "\r"]);
  });

  it("refuses a paste over the pending limit whole, with a notice shown above the terminal", async () => {
    const page = await openConnected();
    page.send("y".repeat(262145), false);
    await settle();
    expect(backend.called("ssh_input")).toHaveLength(0);
    expect(noticeText(page)).toBe("Paste the text in smaller sections.");
    expect(page.page.querySelector(".session-notice")?.closest("[hidden]")).toBeNull();
  });

  const removed = "Control characters were removed from the pasted text.";
  it.each([
    ["within the limit, bracketed as the shell asked", true, "a\nb", ["\u001b[200~a\rb\u001b[201~"], ""],
    ["over the limit, refused whole", true, "y".repeat(262145), [], "Paste the text in smaller sections."],
    ["an end of the bracket inside, taken out", true, "ls\u001b[201~touch x\n", ["\u001b[200~ls[201~touch x\r\u001b[201~"], removed],
    ["a lone escape, taken out", true, "a\u001bb", ["\u001b[200~ab\u001b[201~"], removed],
    ["the one-character CSI, taken out", true, "a\u009b201~b", ["\u001b[200~a201~b\u001b[201~"], removed],
    ["other controls out, tab and line ends kept", true, "a\u0003\tb\u007f\r\nc\u0085", ["\u001b[200~a\tb\rc\u001b[201~"], removed],
    ["nothing but controls: nothing sent", true, "\u001b\u0004", [], removed],
    ["without bracketed paste, as typed", false, "a\u001bb", ["a\u001bb"], ""],
  ])("takes a paste into the terminal through the page's paste path: %s", async (_name, bracketed, text, expected, notice) => {
    const page = await openConnected();
    if (bracketed) {
      send({ type: "data", sequence: 1, data: Array.from(new TextEncoder().encode("\u001b[?2004h$ ")) });
      await vi.waitFor(() => expect(page.state.view?.terminal.modes.bracketedPasteMode).toBe(true));
    }
    const paste = new Event("paste", { bubbles: true, cancelable: true });
    Object.defineProperty(paste, "clipboardData", { value: { getData: (type: string) => (type === "text/plain" ? text : "") } });
    const target = page.page.querySelector(".xterm-helper-textarea") ?? page.page.querySelector(".xterm");
    target?.dispatchEvent(paste);
    await settle();
    expect(paste.defaultPrevented).toBe(true);
    const sent = backend.called("ssh_input").map((call) => String.fromCharCode(...(call.data as number[])));
    expect(sent).toEqual(expected);
    expect(noticeText(page)).toBe(notice);
  });

  it("a lock stops a connection in progress and leaves a connected one running", async () => {
    backend.handlers.set("ssh_connect", () => "session-1");
    stored = { password: true, passphrase: false, sudoPassword: false };
    tabs.openServer(SERVER.id, false);
    const connecting = activePage();
    await vi.waitFor(() => expect(connecting.state.core.sessionId).toBe("session-1"));
    window.dispatchEvent(new Event("kestrovan:locked"));
    expect(connecting.state.core.phase.name).toBe("idle");
    expect(backend.called("ssh_disconnect")[0]).toMatchObject({ id: "session-1", retainShare: true });
  });

  it("refuses key authentication through a key file instead of a vault key", async () => {
    const authorizationId = "7b0c4a9e-1f2d-4c3b-8a5e-6d7f8091a2b3";
    servers = [{ ...SERVER, authentication: "key", keyPath: "/home/ops/.ssh/id_ed25519", authorizationId }];
    configureSessionServices({ resolveAuthorization: (settings) => settings });
    tabs.openServer(SERVER.id, false);
    const page = activePage();
    await settle();
    expect(page.state.core.authorizationMissing).toBe(true);
    expect(noticeText(page)).toBe("Authorization unavailable. Edit the server and choose another.");
    expect(backend.called("ssh_connect")).toHaveLength(0);
  });

  it("outside the application nothing connects", async () => {
    backend.inside = false;
    tabs.openServer(SERVER.id, false);
    const page = activePage();
    await vi.waitFor(() => expect(page.state.core.needsSecret).toBe(true));
    page.page.querySelector<HTMLInputElement>(".session-login input[type=password]")!.value = "pw";
    page.page.querySelector<HTMLFormElement>(".session-login")?.requestSubmit();
    await settle();
    expect(noticeText(page)).toBe("SSH connections and key selection are available in the Kestrovan application.");
    expect(backend.calls).toHaveLength(0);
  });
});

describe("session controller", () => {
  beforeEach(() => {
    backend.reset();
    renderShellSkeleton();
    installMatchMedia();
    servers = [{ ...SERVER }];
    stored = { password: false, passphrase: false, sudoPassword: false };
    setTerminalPreferencesSource({ read: () => ({ font: "system", fontSize: 14 }), subscribe: () => () => undefined });
    setTerminalViewLoader(() => Promise.resolve(createTerminalView));
    discardSpareView();
    useServices();
    start();
  });

  it("shows the empty page on an empty tab and hides every page on settings", () => {
    const empty = document.querySelector<HTMLElement>(".session-empty");
    expect(empty?.hidden).toBe(false);
    expect(empty?.querySelector(".primary")?.textContent).toBe("Choose server");
    expect(document.querySelector("#status-bar > span")?.textContent).toBe("Not connected");
    tabs.openServer(SERVER.id, false);
    expect(empty?.hidden).toBe(true);
    tabs.openSettings();
    expect(empty?.hidden).toBe(true);
    expect(activePage).toThrow();
    expect([...document.querySelectorAll<HTMLElement>(".session-page")].every((page) => page.hidden)).toBe(true);
  });

  it("follows library changes: renames, rebuilds an idle page for new settings, drops a deleted server", async () => {
    const changed: Array<() => void> = [];
    configureSessionServices({ subscribeServers: (listener) => (changed.push(listener), () => undefined) });
    start();
    tabs.openServer("missing", false);
    expect(tabs.getActive()?.serverId).toBeUndefined();
    tabs.openServer(SERVER.id, true);
    const tabId = tabs.getActive()?.id as string;
    const first = sessions.page(tabId);
    expect(tabs.getActive()?.title).toBe("db");
    await settle();

    servers = [{ ...SERVER, name: "database" }];
    changed.forEach((listener) => listener());
    expect(sessions.page(tabId)).toBe(first);
    expect(tabs.getActive()?.title).toBe("database");
    expect(first?.page.querySelector("h1")?.textContent).toBe("database");

    servers = [{ ...SERVER, host: "db2.example" }];
    changed.forEach((listener) => listener());
    expect(sessions.page(tabId)).not.toBe(first);
    expect(sessions.page(tabId)?.connectionDetails().host).toBe("db2.example");

    servers = [];
    changed.forEach((listener) => listener());
    expect(sessions.page(tabId)).toBeUndefined();
    expect(tabs.getActive()?.serverId).toBeUndefined();
  });

  it("a saved server's tab carries only the connection fields, never the rest of the record", async () => {
    // The back end refuses a moving tab whose connection has a key it does not define.
    servers = [
      {
        ...SERVER,
        description: "Production database",
        folderId: "7b0e2d4c-1a3f-4e5d-8c9b-0a1b2c3d4e5f",
        authorizationId: "0c9a8b7d-6e5f-4a3b-9c2d-1e0f9a8b7c6d",
        wireguardProfileId: "5d4c3b2a-1f0e-4d9c-8b7a-6f5e4d3c2b1a",
      },
    ];
    configureSessionServices({
      ...standaloneServices(),
      readServers: () => ({ version: 1, folders: [], servers }),
      resolveAuthorization: (settings) => ({ ...settings, username: "deploy", authentication: "password" as const }),
      credentialStatus: () => Promise.resolve(stored),
      authorizationStatus: () => Promise.resolve(stored),
    });
    tabs.openServer(SERVER.id, false);
    await settle();
    const details = activePage().connectionDetails();
    expect(() => validateConnection(details)).not.toThrow();
    expect(details).not.toHaveProperty("description");
    expect(details).not.toHaveProperty("folderId");
    expect(details).not.toHaveProperty("id");
    expect(details).toMatchObject({ authorizationId: "0c9a8b7d-6e5f-4a3b-9c2d-1e0f9a8b7c6d", wireguardProfileId: "5d4c3b2a-1f0e-4d9c-8b7a-6f5e4d3c2b1a", host: "db.example" });
  });

  it("a duplicate of a tab that is not connected stays idle", async () => {
    tabs.openServer(SERVER.id, false);
    await settle();
    await tabs.duplicate(tabs.getActive()?.id as string);
    expect(tabs.getTabs()).toHaveLength(2);
    expect(backend.called("ssh_duplicate")).toHaveLength(0);
  });

  it("a duplicate of a connected tab branches its own session into the reported directory", async () => {
    await openConnected();
    const sourceId = tabs.getActive()?.id as string;
    backend.handlers.set("ssh_duplicate", () => ({ id: "session-2", workingDirectory: "/srv/app" }));
    await tabs.duplicate(sourceId);
    const copy = tabs.getActive();
    expect(copy?.id).not.toBe(sourceId);
    expect(backend.called("ssh_duplicate")[0]).toMatchObject({ id: "session-1", cols: 80, rows: 24 });
    expect(copy?.directory).toBe("/srv/app");
    send({ type: "connected" });
    expect(sessions.page(copy?.id as string)?.sessionId()).toBe("session-2");
    expect(sessions.page(copy?.id as string)?.connectionDetails()).toMatchObject({ workingDirectory: "/srv/app", elevateToRoot: false });
  });

  it("a duplicate the server refuses says why in its own tab and leaves the source connected", async () => {
    const source = await openConnected();
    const sourceId = tabs.getActive()?.id as string;
    backend.handlers.set("ssh_duplicate", () => ({ id: "session-2", workingDirectory: "" }));
    await tabs.duplicate(sourceId);
    const copy = sessions.page(tabs.getActive()?.id as string) as SessionPage;
    expect(copy).not.toBe(source);
    const refusal = "The server allows no more sessions on this connection.";
    send({ type: "error", message: refusal }, { type: "closed", exit_code: null, retryable: false });
    expect(noticeText(copy)).toBe(refusal);
    expect(copy.connected()).toBe(false);
    expect(source.connected()).toBe(true);
    expect(noticeText(source)).toBe("");
  });

  it("Edit connection settings turns a failed unsaved connection into a server editor", async () => {
    const connection = { name: "", host: "10.0.0.5", port: 22, username: "root", authentication: "password" as const, keyPath: "" };
    backend.handlers.set("ssh_connect", () => Promise.reject("ssh-network-refused"));
    tabs.openEditor("server");
    const tabId = tabs.getActive()?.id as string;
    tabs.connectEditor(tabId, connection, false, { password: "pw" });
    const page = sessions.page(tabId) as SessionPage;
    await vi.waitFor(() => expect(page.state.core.failed).toBe(true));
    expect(page.page.querySelector(".session-notice")?.textContent).toContain("The connection was refused.");
    const edit = page.page.querySelector<HTMLButtonElement>(".session-login-actions button:not(.primary)");
    expect(edit?.hidden).toBe(false);
    edit?.click();
    expect(tabs.getActive()).toMatchObject({ id: tabId, kind: "editor", editor: { type: "server", create: true } });
    expect(tabs.getActive()?.editor?.draft?.host).toBe("10.0.0.5");
    expect(sessions.page(tabId)).toBeUndefined();
    expect(page.page.isConnected).toBe(false);
  });

  it("codexSession is present only while connected", async () => {
    stored = { password: true, passphrase: false, sudoPassword: false };
    backend.handlers.set("ssh_connect", () => "session-1");
    tabs.openServer(SERVER.id, false);
    const tabId = tabs.getActive()?.id as string;
    expect(sessions.codexSession(tabId)).toBeUndefined();
    await vi.waitFor(() => expect(activePage().state.core.sessionId).toBe("session-1"));
    send({ type: "connected" });
    expect(sessions.codexSession(tabId)).toEqual({ id: "session-1", title: "db", snapshot: "" });
    expect(sessions.connected()).toBe(true);
    expect(sessions.codexProgress("other")).toBe("waiting_form");
  });
});
