import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/platform", async () => (await import("../helpers/sessions-fakes")).platformFake);

import type { ServerRecord } from "../../src/library";
import { createTerminalSessions, type SessionController } from "../../src/sessions/controller";
import type { SessionEvent } from "../../src/sessions/core/session-events";
import type { SessionPage } from "../../src/sessions/session-page";
import {
  configureSessionServices,
  type CodexShareState,
  type SavedSecretStatus,
  type SessionServices,
} from "../../src/sessions/session-services";
import { setTerminalViewLoader } from "../../src/sessions/terminal-loader";
import { discardSpareView } from "../../src/sessions/spare-view";
import { createTabStrip } from "../../src/tabs/tab-manager";
import type { TabManager } from "../../src/tabs/core/tab-manager-types";
import { setTerminalPreferencesSource } from "../../src/terminal/preferences-source";
import { createTerminalView } from "../../src/terminal/view";
import { backend, standaloneServices, FakeChannel, installMatchMedia, renderShellSkeleton, settle } from "../helpers/sessions-fakes";

const BASE: ServerRecord = {
  id: "0c9d8e7f-6a5b-4c3d-8e2f-1a0b9c8d7e6f",
  name: "",
  host: "app.example",
  port: 22,
  username: "deploy",
  authentication: "password",
  keyPath: "",
  description: "",
  folderId: null,
};

let tabs: TabManager;
let sessions: SessionController;
let share: CodexShareState | undefined;
const pauses: string[] = [];

function setup(server: ServerRecord, stored: SavedSecretStatus, overrides: Partial<SessionServices> = {}): void {
  backend.reset();
  renderShellSkeleton();
  installMatchMedia();
  share = undefined;
  pauses.length = 0;
  setTerminalPreferencesSource({ read: () => ({ font: "system", fontSize: 14 }), subscribe: () => () => undefined });
  setTerminalViewLoader(() => Promise.resolve(createTerminalView));
  discardSpareView();
  configureSessionServices({
    ...standaloneServices(),
    readServers: () => ({ version: 1, folders: [], servers: [server] }),
    credentialStatus: () => Promise.resolve(stored),
    codexState: () => share,
    codexAccess: (id) => {
      pauses.push(id);
      return Promise.resolve();
    },
    ...overrides,
  });
  backend.handlers.set("ssh_connect", () => "session-1");
  tabs = createTabStrip("");
  sessions = createTerminalSessions(tabs);
  tabs.openServer(server.id, false);
}

function page(): SessionPage {
  return sessions.page(tabs.getActive()?.id as string) as SessionPage;
}

function channel(): FakeChannel<SessionEvent> {
  return backend.channels[backend.channels.length - 1] as FakeChannel<SessionEvent>;
}

const NONE = { password: false, passphrase: false, sudoPassword: false };
const PASSWORD = { password: true, passphrase: false, sudoPassword: false };

describe("session prompts at start", () => {
  it.each([
    ["elevating, stored login password, no sudo password", { elevateToRoot: true }, PASSWORD, true, false, false],
    ["elevating with the login password, nothing stored", { elevateToRoot: true, sudoUseLoginPassword: true }, NONE, false, true, false],
    ["elevating with its own sudo password, nothing stored", { elevateToRoot: true }, NONE, false, true, true],
    ["not elevating, nothing stored", {}, NONE, false, true, false],
  ])("%s: connects %s, asks secret %s, asks sudo %s", async (_name, extra, stored, connects, secret, sudo) => {
    setup({ ...BASE, ...extra }, stored);
    await settle(10);
    expect(backend.called("ssh_connect")).toHaveLength(connects ? 1 : 0);
    expect([page().state.core.needsSecret, page().state.core.needsSudo]).toEqual([secret, sudo]);
    const sudoField = page().page.querySelector<HTMLInputElement>(`#session-sudo-${tabs.getActive()?.id}`);
    expect(sudoField?.hidden).toBe(!sudo);
  });

  it("asks for the sudo password only when the back end reports it, and sends it with the next attempt", async () => {
    setup({ ...BASE, elevateToRoot: true }, PASSWORD);
    await vi.waitFor(() => expect(page().state.core.sessionId).toBe("session-1"));
    channel().deliver({ type: "phase", phase: "sudo_password_required" });
    expect(page().state.core.needsSudo).toBe(true);
    expect(page().state.core.step).toBe(4);
    channel().deliver({ type: "error", message: "ssh-sudo-failed" });
    expect(page().page.querySelector(".session-notice")?.textContent).toBe(
      "Sudo requires a password or rejected it. Enter the sudo password to try again.",
    );
    channel().deliver({ type: "closed", exit_code: null, retryable: false });
    const sudoField = page().page.querySelector<HTMLInputElement>(`#session-sudo-${tabs.getActive()?.id}`) as HTMLInputElement;
    expect(sudoField.hidden).toBe(false);
    sudoField.value = "root-secret";
    page().page.querySelector<HTMLFormElement>(".session-login")?.requestSubmit();
    await vi.waitFor(() => expect(backend.called("ssh_connect")).toHaveLength(2));
    expect(backend.called("ssh_connect")[1]?.request).toMatchObject({
      sudoPassword: "root-secret",
      previousSessionId: "session-1",
      credentialId: BASE.id,
    });
  });
});

describe("stored and typed login secrets", () => {
  const AUTHORIZATION_ID = "5e4d3c2b-1a09-4f8e-9d7c-6b5a49382716";
  const bound = { ...BASE, authorizationId: AUTHORIZATION_ID };
  const resolveAuthorization: SessionServices["resolveAuthorization"] = (settings) => ({
    ...settings,
    username: "ops",
    authentication: "password",
    keyPath: "",
  });

  it("a server bound to an authorization logs in with the authorization's stored password, naming no credential of its own", async () => {
    setup(bound, NONE, { resolveAuthorization, authorizationStatus: () => Promise.resolve(PASSWORD) });
    await vi.waitFor(() => expect(backend.called("ssh_connect")).toHaveLength(1));
    const request = backend.called("ssh_connect")[0]?.request as Record<string, unknown>;
    expect(request).toMatchObject({ authorizationId: AUTHORIZATION_ID, username: "ops", password: "" });
    expect(request).not.toHaveProperty("credentialId");
    expect(page().state.core.needsSecret).toBe(false);
  });

  it("a server bound to an authorization still names its own credential for a stored sudo password", async () => {
    setup({ ...bound, elevateToRoot: true }, { ...NONE, sudoPassword: true }, {
      resolveAuthorization,
      authorizationStatus: () => Promise.resolve(PASSWORD),
    });
    await vi.waitFor(() => expect(backend.called("ssh_connect")).toHaveLength(1));
    expect(backend.called("ssh_connect")[0]?.request).toMatchObject({ authorizationId: AUTHORIZATION_ID, credentialId: BASE.id });
  });

  it("a typed password is remembered only once the server has accepted it", async () => {
    const remembered: string[] = [];
    setup(BASE, NONE, {
      rememberServerSecrets: (_id, _settings, secrets) => {
        remembered.push(secrets.password);
        return Promise.resolve(true);
      },
    });
    await settle(10);
    const secretField = page().page.querySelector<HTMLInputElement>(`#session-secret-${tabs.getActive()?.id}`) as HTMLInputElement;
    const submit = (password: string): void => {
      secretField.value = password;
      page().page.querySelector<HTMLFormElement>(".session-login")?.requestSubmit();
    };

    submit("typo");
    await vi.waitFor(() => expect(page().state.core.sessionId).toBe("session-1"));
    channel().deliver({ type: "phase", phase: "authenticating" });
    channel().deliver({ type: "phase", phase: "password_required" });
    channel().deliver({ type: "error", message: "Authentication failed." });
    channel().deliver({ type: "closed", exit_code: null, retryable: false });
    await settle(10);
    expect(remembered).toEqual([]);

    backend.handlers.set("ssh_connect", () => "session-2");
    submit("right");
    await vi.waitFor(() => expect(page().state.core.sessionId).toBe("session-2"));
    expect(remembered).toEqual([]);
    channel().deliver({ type: "phase", phase: "opening" });
    channel().deliver({ type: "connected" });
    await vi.waitFor(() => expect(remembered).toEqual(["right"]));
    expect(page().state.core.saved).toMatchObject({ usable: true, atServer: true, login: true });
  });
});

describe("session input and size", () => {
  beforeEach(async () => {
    setup(BASE, PASSWORD);
    await vi.waitFor(() => expect(page().state.core.sessionId).toBe("session-1"));
    const mount = page().page.querySelector(".session-terminal-mount") as HTMLElement;
    Object.defineProperty(mount, "clientWidth", { value: 400, configurable: true });
    Object.defineProperty(mount, "clientHeight", { value: 300, configurable: true });
    channel().deliver({ type: "connected" });
  });

  it("sends the size once, 80 ms after the last change, clamped to what the back end takes", async () => {
    const terminal = page().state.view?.terminal;
    terminal?.resize(1, 1);
    page().setVisible(false);
    page().setVisible(true);
    page().setVisible(false);
    page().setVisible(true);
    expect(backend.called("ssh_resize")).toHaveLength(0);
    await vi.waitFor(() => expect(backend.called("ssh_resize")).toHaveLength(1));
    await new Promise((resolve) => setTimeout(resolve, 120));
    expect(backend.called("ssh_resize")).toEqual([{ id: "session-1", cols: 2, rows: 1 }]);
  });

  it("typing pauses an agent in control; input without a key is not human", async () => {
    share = { mode: "control", paused: false, private: false, privacyEpoch: 0 };
    const terminal = page().state.view?.terminal;
    terminal?.input("a", true);
    await vi.waitFor(() => expect(backend.called("ssh_input")).toHaveLength(1));
    expect(backend.called("ssh_input")[0]).toMatchObject({ human: false });
    expect(pauses).toEqual([]);
    page().page.querySelector(".session-terminal-mount")?.dispatchEvent(new KeyboardEvent("keydown", { key: "b" }));
    terminal?.input("b", true);
    await vi.waitFor(() => expect(backend.called("ssh_input")).toHaveLength(2));
    expect(backend.called("ssh_input")[1]).toMatchObject({ human: true, data: [98] });
    expect(pauses).toEqual(["session-1"]);
  });

  it.each([
    ["view", false],
    ["control", true],
  ] as const)("a %s share (paused %s) is not paused again by typing", async (mode, paused) => {
    share = { mode, paused, private: false, privacyEpoch: 0 };
    page().page.querySelector(".session-terminal-mount")?.dispatchEvent(new KeyboardEvent("keydown", { key: "c" }));
    page().state.view?.terminal.input("c", true);
    await vi.waitFor(() => expect(backend.called("ssh_input")).toHaveLength(1));
    expect(pauses).toEqual([]);
  });

  it("output of a private share reaches the visible terminal but not the agent's copy", async () => {
    share = { mode: "view", paused: false, private: true, privacyEpoch: 0 };
    channel().deliver({ type: "data", sequence: 1, data: new TextEncoder().encode("secret") });
    await vi.waitFor(() => expect(backend.called("ssh_ack")).toHaveLength(1));
    expect(page().state.view?.terminal.buffer.active.getLine(0)?.translateToString(true)).toBe("secret");
    expect(page().codexSnapshot().trim()).toBe("");
  });

  it("output before a share turns private stays the agent's; output after it does not", async () => {
    share = { mode: "view", paused: false, private: false, privacyEpoch: 0 };
    const encoder = new TextEncoder();
    channel().deliver({ type: "data", sequence: 1, data: encoder.encode("seen\r\n") });
    await vi.waitFor(() => expect(backend.called("ssh_ack")).toHaveLength(1));
    share = { ...share, private: true };
    channel().deliver({ type: "data", sequence: 2, data: encoder.encode("secret") });
    await vi.waitFor(() => expect(backend.called("ssh_ack")).toHaveLength(2));
    expect(page().state.view?.terminal.buffer.active.getLine(1)?.translateToString(true)).toBe("secret");
    expect(page().codexSnapshot().trim()).toBe("seen");
  });

  it("a keystroke while the application is locked is dropped", async () => {
    configureSessionServices({ isLocked: () => true });
    page().state.view?.terminal.input("x", true);
    await settle(10);
    expect(backend.called("ssh_input")).toHaveLength(0);
  });
});
