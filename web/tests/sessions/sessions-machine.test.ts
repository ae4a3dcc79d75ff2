import { describe, expect, it } from "vitest";
import type { HostKeyQuestion, SessionEvent } from "../../src/sessions/core/session-events";
import {
  transition,
  type SessionEffect,
  type SessionFacts,
  type SessionInput,
} from "../../src/sessions/core/session-machine";
import {
  codexProgress,
  initialSessionState,
  type CodexProgress,
  type PhaseName,
  type SessionState,
} from "../../src/sessions/core/session-state";

const FACTS: SessionFacts = {
  authentication: "password",
  elevate: false,
  sudoUsesLoginPassword: false,
  wireGuard: false,
  reconnecting: false,
};

const QUESTION: HostKeyQuestion = {
  type: "host_key",
  host: "db.example",
  port: 22,
  algorithm: "ssh-ed25519",
  fingerprint: "SHA256:new",
  previous: null,
};

const message = (event: SessionEvent): SessionInput => ({ type: "message", message: event });
const phase = (name: string): SessionInput => message({ type: "phase", phase: name });
const closed = (retryable: boolean): SessionInput => message({ type: "closed", exit_code: null, retryable });
const CONNECT: SessionInput = { type: "connect" };
const ASK_EMPTY: SessionInput = { type: "ask", typed: false, secretTyped: false, sudoTyped: false, keyChosen: false };
const RENDER: SessionEffect = { kind: "render" };
const STORED = { password: true, passphrase: false, sudoPassword: false, endpoint: true };

interface Case {
  name: string;
  facts?: Partial<SessionFacts>;
  from?: Partial<SessionState>;
  inputs: SessionInput[];
  // The phase after each input.
  phases: PhaseName[];
  // Fields of the last state.
  state?: Partial<SessionState>;
  // Every effect of the last input, in order.
  effects?: SessionEffect[];
  progress?: CodexProgress;
}

const CASES: Case[] = [
  {
    name: "start with nothing stored asks for the password and focuses it",
    inputs: [{ type: "begin", credentialId: "server-1" }, ASK_EMPTY],
    phases: ["idle", "idle"],
    state: { needsSecret: true, needsSudo: false, recoveryNeedsAction: true, credentialId: "server-1", generation: 1 },
    effects: [RENDER, { kind: "focus", target: "secret" }],
    progress: "waiting_credentials",
  },
  {
    name: "start with a stored password reads the vault, then connects",
    inputs: [
      { type: "begin", credentialId: "server-1" },
      { type: "read-saved" },
      { type: "saved-status", status: STORED },
      ASK_EMPTY,
    ],
    phases: ["idle", "reading-saved", "idle", "idle"],
    state: { needsSecret: false, saved: { usable: true, atServer: true, login: true, sudo: false } },
    effects: [RENDER, { kind: "connect" }],
  },
  {
    name: "a stored sudo password counts only when elevating, and follows the login password when told",
    facts: { elevate: true, sudoUsesLoginPassword: true },
    inputs: [
      { type: "saved-status", status: { password: true, passphrase: false, sudoPassword: false, endpoint: false } },
    ],
    phases: ["idle"],
    state: { saved: { usable: true, atServer: false, login: true, sudo: true } },
    effects: [],
  },
  {
    name: "a vault that cannot be read fails the start",
    from: { phase: { name: "reading-saved" }, saved: { usable: true, atServer: true, login: true, sudo: true } },
    inputs: [{ type: "saved-status-failed" }],
    phases: ["idle"],
    state: { failed: true, saved: { usable: false, atServer: true, login: false, sudo: true } },
    effects: [{ kind: "notice", text: { key: "credentialError" } }, RENDER],
  },
  {
    name: "an elevated start without any secret asks for the sudo password too",
    facts: { elevate: true },
    inputs: [ASK_EMPTY],
    phases: ["idle"],
    state: { needsSecret: true, needsSudo: true },
  },
  {
    name: "key login with a chosen key connects without a typed secret",
    facts: { authentication: "key" },
    inputs: [{ ...ASK_EMPTY, keyChosen: true }],
    phases: ["idle"],
    state: { needsSecret: false, needsKey: false },
    effects: [RENDER, { kind: "connect" }],
  },
  {
    name: "key login without a key asks for one",
    facts: { authentication: "key" },
    inputs: [ASK_EMPTY],
    phases: ["idle"],
    state: { needsKey: true, recoveryNeedsAction: true },
    effects: [RENDER],
  },
  {
    name: "a missing authorization fails at step 0 and asks for nothing",
    from: { needsSecret: true, needsSudo: true, step: 3 },
    inputs: [{ type: "authorization-missing" }],
    phases: ["idle"],
    state: { failed: true, authorizationMissing: true, needsSecret: false, needsSudo: false, needsKey: false, step: 0 },
    effects: [{ kind: "notice", text: { key: "authorizationMissing" } }, RENDER],
  },
  {
    name: "connect starts step 1 and clears the prompts",
    from: { needsSecret: true, needsSudo: true, failed: true, recoveryNeedsAction: true, lastDiagnostic: "old" },
    inputs: [CONNECT],
    phases: ["connecting"],
    state: {
      generation: 1,
      step: 1,
      statusKey: "sshConnecting",
      failed: false,
      needsSecret: false,
      needsSudo: false,
      recoveryNeedsAction: false,
      lastDiagnostic: "",
    },
    effects: [
      { kind: "hide-notice" },
      { kind: "session-active", active: true },
      { kind: "terminal", shown: false },
      { kind: "clear-inputs" },
      RENDER,
    ],
    progress: "connecting",
  },
  {
    name: "a host-key question holds the session at step 2 while the answer is on its way",
    inputs: [CONNECT, { type: "session-opened", id: "s1" }, message(QUESTION), { type: "trust-asked" }],
    phases: ["connecting", "connecting", "host-key", "host-key"],
    state: {
      step: 2,
      statusKey: "verifyServer",
      sessionId: "s1",
      phase: { name: "host-key", question: QUESTION, trustPending: true },
    },
    effects: [RENDER],
    progress: "waiting_host_key",
  },
  {
    name: "phase reports during the question keep it open; the answer leaves it",
    inputs: [
      CONNECT,
      message({ ...QUESTION, previous: { algorithm: "ssh-rsa", fingerprint: "SHA256:old" } }),
      phase("authenticating"),
      { type: "trust-answered" },
    ],
    phases: ["connecting", "host-key", "host-key", "connecting"],
    state: { step: 3, statusKey: "sshAuthenticating" },
    effects: [RENDER],
  },
  {
    name: "the question focuses its cancel button",
    inputs: [CONNECT, message(QUESTION)],
    phases: ["connecting", "host-key"],
    effects: [RENDER, { kind: "focus", target: "host-key" }],
  },
  {
    name: "network phases show the network help on step 1; a WireGuard profile names its own step",
    facts: { wireGuard: true },
    inputs: [CONNECT, phase("network_access")],
    phases: ["connecting", "connecting"],
    state: { step: 1, networkHelp: true, statusKey: "wireguardConnecting" },
    effects: [{ kind: "log", key: "wireguardConnecting" }, RENDER],
  },
  {
    name: "phases move the steps and drop the network help",
    inputs: [CONNECT, phase("network_access"), phase("verifying"), phase("opening")],
    phases: ["connecting", "connecting", "connecting", "connecting"],
    state: { step: 4, networkHelp: false, statusKey: "sshOpening" },
  },
  {
    name: "a network wait shows the error with the last diagnostic",
    inputs: [
      CONNECT,
      message({ type: "diagnostic", message: "route" }),
      message({ type: "network_waiting", message: "ssh-network-unreachable" }),
    ],
    phases: ["connecting", "connecting", "waiting-network"],
    state: { step: 1, networkHelp: true, statusKey: "sshWaitingForNetwork" },
    effects: [
      { kind: "notice", text: { error: "ssh-network-unreachable" }, detail: "ssh-network-unreachable\nroute" },
      RENDER,
    ],
    progress: "waiting_network",
  },
  {
    name: "a network check after a wait clears the failure and the notice",
    from: { failed: true },
    inputs: [
      CONNECT,
      message({ type: "network_waiting", message: "x" }),
      message({ type: "diagnostic", message: "d" }),
      phase("network_checking"),
    ],
    phases: ["connecting", "waiting-network", "waiting-network", "connecting"],
    state: { failed: false, lastDiagnostic: "", networkHelp: true, step: 1 },
    effects: [{ kind: "hide-notice" }, { kind: "log", key: "sshConnecting" }, RENDER],
  },
  {
    name: "a password request asks again and forgets the stored login, keeping a stored sudo password usable",
    facts: { elevate: true },
    from: { saved: { usable: true, atServer: true, login: true, sudo: true } },
    inputs: [CONNECT, phase("password_required")],
    phases: ["connecting", "connecting"],
    state: {
      needsSecret: true,
      needsSudo: false,
      step: 3,
      saved: { usable: true, atServer: true, login: false, sudo: true },
    },
    effects: [{ kind: "log", key: "sshConnecting" }, RENDER],
  },
  {
    name: "rejected credentials name the rejection, and the closed session focuses the password",
    inputs: [
      CONNECT,
      phase("passphrase_required"),
      message({ type: "error", message: "ssh-auth-failed" }),
      closed(false),
    ],
    phases: ["connecting", "connecting", "connecting", "idle"],
    state: { failed: true, needsSecret: true, step: 3, statusKey: "sshDisconnected" },
    effects: [
      { kind: "log", key: "sshConnectFailed" },
      { kind: "recovery", change: "ended" },
      { kind: "terminal", shown: false },
      { kind: "session-active", active: false },
      RENDER,
      { kind: "focus", target: "secret" },
      { kind: "react-to-library", later: true },
    ],
  },
  {
    name: "an error while the sudo password is asked names the sudo password",
    inputs: [
      CONNECT,
      phase("sudo_password_required"),
      message({ type: "diagnostic", message: "d" }),
      message({ type: "error", message: "e" }),
    ],
    phases: ["connecting", "connecting", "connecting", "connecting"],
    state: { needsSudo: true, step: 4, failed: true },
    effects: [
      { kind: "codex-failed" },
      { kind: "notice", text: { key: "sshSudoCredentialsNeeded" }, detail: "e\nd" },
      RENDER,
    ],
  },
  {
    name: "other errors show their own text",
    inputs: [CONNECT, message({ type: "error", message: "ssh-transport-lost" })],
    phases: ["connecting", "connecting"],
    effects: [
      { kind: "codex-failed" },
      { kind: "notice", text: { error: "ssh-transport-lost" }, detail: "ssh-transport-lost" },
      RENDER,
    ],
  },
  {
    name: "a shell without a terminal is told once and leaves the opening step as it is",
    inputs: [CONNECT, phase("opening"), phase("no_terminal")],
    phases: ["connecting", "connecting", "connecting"],
    state: { step: 4, statusKey: "sshOpening" },
    effects: [{ kind: "notice", text: { key: "sshNoTerminal" } }],
  },
  {
    name: "a sudo request closed without a stored login asks for the login password as well",
    inputs: [CONNECT, phase("sudo_password_required"), closed(false)],
    phases: ["connecting", "connecting", "idle"],
    state: { needsSecret: true, needsSudo: true },
  },
  {
    name: "connected shows the terminal, ends the recovery and focuses the terminal",
    from: { recoveryNeedsAction: true },
    inputs: [CONNECT, message({ type: "connected" })],
    phases: ["connecting", "connected"],
    state: { everConnected: true, recoveryNeedsAction: false, statusKey: "sshConnected" },
    effects: [
      { kind: "recovery", change: "ended" },
      { kind: "log", key: "sshConnected" },
      { kind: "terminal", shown: true },
      RENDER,
      { kind: "fit" },
      { kind: "focus", target: "terminal" },
    ],
  },
  {
    name: "a retryable close of a connected session marks the tab as reconnecting",
    inputs: [CONNECT, message({ type: "connected" }), closed(true)],
    phases: ["connecting", "connected", "idle"],
    state: { recoveryNeedsAction: false, everConnected: true },
    effects: [
      { kind: "log", key: "sshDisconnected" },
      { kind: "recovery", change: "reconnecting" },
      { kind: "terminal", shown: false },
      { kind: "session-active", active: false },
      RENDER,
      { kind: "react-to-library", later: true },
    ],
  },
  {
    name: "a recovery attempt that closes for good waits for the user",
    facts: { reconnecting: true },
    inputs: [CONNECT, closed(false)],
    phases: ["connecting", "idle"],
    state: { recoveryNeedsAction: true },
    effects: [
      { kind: "log", key: "sshConnectFailed" },
      { kind: "terminal", shown: false },
      { kind: "session-active", active: false },
      RENDER,
      { kind: "react-to-library", later: true },
    ],
  },
  {
    name: "attached redraws and fits; it shows and focuses only a connected terminal",
    inputs: [CONNECT, phase("attached"), message({ type: "connected" }), phase("attached")],
    phases: ["connecting", "connecting", "connected", "connected"],
    effects: [{ kind: "attached" }, { kind: "terminal", shown: true }, RENDER, { kind: "fit" }, { kind: "focus", target: "terminal" }],
  },
  {
    name: "attached before the connection keeps the terminal hidden",
    inputs: [CONNECT, phase("attached")],
    phases: ["connecting", "connecting"],
    effects: [{ kind: "attached" }, RENDER, { kind: "fit" }],
  },
  {
    name: "output and directories pass through without a redraw",
    inputs: [CONNECT, message({ type: "data", sequence: 3, data: [104, 105] })],
    phases: ["connecting", "connecting"],
    effects: [{ kind: "output", sequence: 3, data: [104, 105] }],
  },
  {
    name: "a reported directory replaces the recovery record",
    inputs: [message({ type: "directory", path: "/srv" })],
    phases: ["idle"],
    effects: [{ kind: "recovery", change: { directory: "/srv" } }],
  },
  {
    name: "stop ends a connected session, keeps its agent share and reasks a password nothing stores",
    inputs: [
      CONNECT,
      { type: "session-opened", id: "s1" },
      message({ type: "connected" }),
      { type: "stop", keepRecovery: false, keepStep: false, disposing: false },
    ],
    phases: ["connecting", "connecting", "connected", "idle"],
    state: { generation: 2, step: 0, failed: false, needsSecret: true, statusKey: "noConnection", sessionId: "s1" },
    effects: [
      { kind: "recovery", change: "ended" },
      { kind: "clear-inputs" },
      { kind: "wipe-request" },
      { kind: "terminal", shown: false },
      { kind: "session-active", active: false },
      RENDER,
      { kind: "react-to-library", later: true },
      { kind: "disconnect", id: "s1", retainShare: true },
    ],
  },
  {
    name: "stop of a closing page forgets the session and drops its share",
    from: { sessionId: "s1", step: 3, failed: true },
    inputs: [{ type: "stop", keepRecovery: true, keepStep: true, disposing: true }],
    phases: ["idle"],
    state: { sessionId: undefined, step: 3, failed: true },
    effects: [
      { kind: "clear-inputs" },
      { kind: "wipe-request" },
      { kind: "terminal", shown: false },
      { kind: "session-active", active: false },
      RENDER,
      { kind: "disconnect", id: "s1", retainShare: false },
    ],
  },
  {
    name: "a stored password that is no longer available reasks it from step 0",
    from: { saved: { usable: true, atServer: true, login: true, sudo: false } },
    inputs: [CONNECT, { type: "connect-failed", credentialUnavailable: true, text: "gone", detail: "why" }],
    phases: ["connecting", "idle"],
    state: {
      failed: true,
      step: 0,
      needsSecret: true,
      recoveryNeedsAction: true,
      statusKey: "noConnection",
      saved: { usable: false, atServer: false, login: false, sudo: false },
    },
    effects: [
      { kind: "session-active", active: false },
      { kind: "notice", text: { text: "gone" }, detail: "why" },
      RENDER,
      { kind: "react-to-library", later: false },
    ],
  },
  {
    name: "a failed connect call keeps its step",
    inputs: [CONNECT, { type: "connect-failed", credentialUnavailable: false, text: "no" }],
    phases: ["connecting", "idle"],
    state: { failed: true, step: 1, needsSecret: false },
    effects: [
      { kind: "session-active", active: false },
      { kind: "notice", text: { text: "no" } },
      RENDER,
      { kind: "react-to-library", later: false },
    ],
  },
  {
    name: "remembered secrets make the server's credential usable",
    inputs: [CONNECT, { type: "secrets-remembered", serverId: "server-1", login: true }],
    phases: ["connecting", "connecting"],
    state: { credentialId: "server-1", saved: { usable: true, atServer: true, login: true, sudo: false } },
  },
  {
    name: "a branch opens at step 4 and falls back to idle when it fails",
    from: { failed: true, lastDiagnostic: "d" },
    inputs: [{ type: "branch" }, { type: "branch-failed" }],
    phases: ["connecting", "idle"],
    state: { generation: 1, step: 4, statusKey: "sshOpening", failed: false, lastDiagnostic: "" },
    effects: [RENDER],
  },
  {
    name: "unchecking remember and a retry click touch only their flags",
    from: { saved: { usable: true, atServer: true, login: true, sudo: false }, recoveryNeedsAction: true },
    inputs: [{ type: "saved-unusable" }, { type: "retry-asked" }],
    phases: ["idle", "idle"],
    state: { saved: { usable: false, atServer: true, login: true, sudo: false }, recoveryNeedsAction: false },
    effects: [],
  },
];

describe("session machine", () => {
  it.each(CASES)("$name", (row) => {
    const facts = { ...FACTS, ...row.facts };
    let state: SessionState = { ...initialSessionState(false), ...row.from };
    const phases: PhaseName[] = [];
    let effects: SessionEffect[] = [];
    for (const input of row.inputs) {
      const previous = state;
      const snapshot = structuredClone(previous);
      ({ state, effects } = transition(previous, input, facts));
      expect(previous, "the transition leaves its input state as it was").toEqual(snapshot);
      phases.push(state.phase.name);
    }
    expect(phases).toEqual(row.phases);
    if (row.state) {
      for (const [key, value] of Object.entries(row.state)) {
        expect(state[key as keyof SessionState], key).toEqual(value);
      }
    }
    if (row.effects) expect(effects).toEqual(row.effects);
    if (row.progress) expect(codexProgress(state)).toBe(row.progress);
  });
});
