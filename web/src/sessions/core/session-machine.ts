// How a session's life moves: a pure function from the state and one event to
// the next state and the effects the page then carries out, in order.
import type { TranslationKey } from "../../i18n/core/catalogue/en";
import type { SessionEvent } from "./session-events";
import { isConnected, noneSaved, type SavedFlags, type SessionState } from "./session-state";
import { CONNECTING_STEP, LOGIN_STEP, OPENING_STEP, PHASE_STEPS, VERIFY_STEP, stepTexts } from "./session-steps";

// What the transition needs to know about the connection as it is now.
export interface SessionFacts {
  authentication: "password" | "key";
  elevate: boolean;
  sudoUsesLoginPassword: boolean;
  wireGuard: boolean;
  // The tab is recovering a session that was lost.
  reconnecting: boolean;
}

// The vault's answer about the secrets of the connection's login and its server.
export interface SavedStatus {
  password: boolean;
  passphrase: boolean;
  sudoPassword: boolean;
  endpoint: boolean;
}

export type SessionInput =
  | { type: "stop"; keepRecovery: boolean; keepStep: boolean; disposing: boolean }
  | { type: "authorization-missing" }
  | { type: "begin"; credentialId?: string }
  | { type: "read-saved" }
  | { type: "saved-status"; status: SavedStatus }
  | { type: "saved-status-failed" }
  | { type: "saved-unusable" }
  // After start-up: what the form holds decides between connecting and asking.
  | { type: "ask"; typed: boolean; secretTyped: boolean; sudoTyped: boolean; keyChosen: boolean }
  | { type: "connect" }
  | { type: "secrets-remembered"; serverId: string; login: boolean }
  | { type: "session-opened"; id: string }
  | { type: "connect-failed"; credentialUnavailable: boolean; text: string; detail?: string }
  | { type: "message"; message: SessionEvent }
  | { type: "trust-asked" }
  | { type: "trust-answered" }
  | { type: "branch" }
  | { type: "branch-failed" }
  | { type: "retry-asked" }
  // A reconnection of the lost session is scheduled.
  | { type: "recovery-scheduled" }
  // A session moved in from another window: the page takes over where the source stood.
  | { type: "take-over"; id: string; connected: boolean; everConnected: boolean; step: number; statusKey: TranslationKey };

export type NoticeText = { key: TranslationKey } | { error: string } | { text: string };

// "ended" clears the reconnecting mark, "reconnecting" sets it keeping the
// directory, a directory replaces the record.
export type RecoveryChange = "ended" | "reconnecting" | { directory: string | null };

export type FocusTarget = "secret" | "sudo" | "host-key" | "terminal";

export type SessionEffect =
  | { kind: "render" }
  | { kind: "log"; key: TranslationKey }
  | { kind: "notice"; text: NoticeText; detail?: string }
  | { kind: "hide-notice" }
  | { kind: "focus"; target: FocusTarget }
  | { kind: "fit" }
  | { kind: "terminal"; shown: boolean }
  | { kind: "session-active"; active: boolean }
  | { kind: "clear-inputs" }
  | { kind: "wipe-request" }
  | { kind: "recovery"; change: RecoveryChange }
  | { kind: "react-to-library"; later: boolean }
  | { kind: "disconnect"; id: string; retainShare: boolean }
  | { kind: "connect" }
  | { kind: "codex-failed" }
  | { kind: "output"; sequence: number; data: Uint8Array | number[] }
  | { kind: "attached" };

export interface Transition {
  state: SessionState;
  effects: SessionEffect[];
}

const RENDER: SessionEffect = { kind: "render" };

function withDiagnostic(state: SessionState, message: string): string {
  return state.lastDiagnostic ? `${message}\n${state.lastDiagnostic}` : message;
}

export function savedFlags(status: SavedStatus, facts: SessionFacts): SavedFlags {
  return {
    atServer: status.endpoint,
    usable: status.password || status.passphrase || (facts.elevate && status.sudoPassword),
    login: status.password || status.passphrase,
    sudo: facts.elevate && (facts.sudoUsesLoginPassword ? status.password : status.sudoPassword),
  };
}

function stop(state: SessionState, input: Extract<SessionInput, { type: "stop" }>, facts: SessionFacts): Transition {
  const effects: SessionEffect[] = [];
  if (!input.keepRecovery) effects.push({ kind: "recovery", change: "ended" });
  const id = state.sessionId;
  const next: SessionState = {
    ...state,
    generation: state.generation + 1,
    phase: { name: "idle" },
    statusKey: "noConnection",
    networkHelp: false,
  };
  if (input.disposing) delete next.sessionId;
  if (!input.keepStep) {
    next.step = 0;
    next.failed = false;
    next.needsSecret = facts.authentication === "password" && !state.saved.usable;
  }
  effects.push({ kind: "clear-inputs" }, { kind: "wipe-request" }, { kind: "terminal", shown: false });
  effects.push({ kind: "session-active", active: false }, RENDER);
  if (!input.disposing) effects.push({ kind: "react-to-library", later: true });
  if (id !== undefined) effects.push({ kind: "disconnect", id, retainShare: !input.disposing });
  return { state: next, effects };
}

function ask(state: SessionState, input: Extract<SessionInput, { type: "ask" }>, facts: SessionFacts): Transition {
  const key = facts.authentication === "key";
  const needsSecret = !key && !input.secretTyped && !state.saved.login;
  const next: SessionState = {
    ...state,
    needsSecret,
    needsKey: key && !input.keyChosen,
    needsSudo:
      facts.elevate && !facts.sudoUsesLoginPassword && needsSecret && !input.sudoTyped && !state.saved.sudo,
  };
  if (!next.failed && !next.needsSecret && !next.needsKey && (input.typed || state.saved.usable || key)) {
    return { state: next, effects: [RENDER, { kind: "connect" }] };
  }
  next.recoveryNeedsAction = true;
  return { state: next, effects: needsSecret ? [RENDER, { kind: "focus", target: "secret" }] : [RENDER] };
}

function phaseReport(state: SessionState, phase: string, facts: SessionFacts): Transition {
  const next: SessionState = { ...state };
  const effects: SessionEffect[] = [];
  if (state.phase.name === "waiting-network") next.phase = { name: "connecting" };
  if (phase === "network_checking") {
    effects.push({ kind: "hide-notice" });
    next.lastDiagnostic = "";
    next.failed = false;
  }
  if (phase === "password_required" || phase === "passphrase_required") {
    next.needsSecret = true;
    next.step = LOGIN_STEP;
    next.needsSudo = facts.elevate && !facts.sudoUsesLoginPassword && !state.saved.sudo;
    next.saved = { ...state.saved, login: false, usable: state.saved.sudo };
  } else if (phase === "sudo_password_required") {
    next.needsSudo = true;
    next.step = OPENING_STEP;
  } else {
    next.step = PHASE_STEPS[phase] ?? CONNECTING_STEP;
    next.networkHelp = phase === "network_access" || phase === "network_checking";
    const heading = stepTexts(facts.wireGuard)[next.step]?.heading;
    if (heading) next.statusKey = heading;
  }
  effects.push({ kind: "log", key: next.statusKey }, RENDER);
  return { state: next, effects };
}

function closed(state: SessionState, retryable: boolean, facts: SessionFacts): Transition {
  const effects: SessionEffect[] = [{ kind: "log", key: state.everConnected ? "sshDisconnected" : "sshConnectFailed" }];
  const next: SessionState = { ...state, phase: { name: "idle" }, statusKey: "sshDisconnected" };
  const connected = isConnected(state);
  if (retryable && (connected || facts.reconnecting)) {
    effects.push({ kind: "recovery", change: "reconnecting" });
    next.recoveryNeedsAction = false;
  } else if (facts.reconnecting && !connected) {
    next.recoveryNeedsAction = true;
  } else {
    effects.push({ kind: "recovery", change: "ended" });
  }
  if (state.needsSudo && facts.authentication === "password" && !state.saved.login) next.needsSecret = true;
  effects.push({ kind: "terminal", shown: false }, { kind: "session-active", active: false }, RENDER);
  if (next.needsSecret) effects.push({ kind: "focus", target: "secret" });
  else if (next.needsSudo) effects.push({ kind: "focus", target: "sudo" });
  effects.push({ kind: "react-to-library", later: true });
  return { state: next, effects };
}

function message(state: SessionState, event: SessionEvent, facts: SessionFacts): Transition {
  switch (event.type) {
    case "diagnostic":
      return { state: { ...state, lastDiagnostic: event.message }, effects: [] };
    case "directory":
      return { state, effects: [{ kind: "recovery", change: { directory: event.path } }] };
    case "data":
      return { state, effects: [{ kind: "output", sequence: event.sequence, data: event.data }] };
    case "host_key":
      return {
        state: {
          ...state,
          phase: { name: "host-key", question: event, trustPending: false },
          step: VERIFY_STEP,
          statusKey: event.previous ? "serverKeyChanged" : "verifyServer",
        },
        effects: [RENDER, { kind: "focus", target: "host-key" }],
      };
    case "network_waiting":
      return {
        state: {
          ...state,
          phase: { name: "waiting-network" },
          networkHelp: true,
          step: CONNECTING_STEP,
          statusKey: "sshWaitingForNetwork",
        },
        effects: [
          { kind: "notice", text: { error: event.message }, detail: withDiagnostic(state, event.message) },
          RENDER,
        ],
      };
    case "phase":
      // The shell runs without a terminal: said once, in the notice that stays above it.
      if (event.phase === "no_terminal") return { state, effects: [{ kind: "notice", text: { key: "sshNoTerminal" } }] };
      if (event.phase !== "attached") return phaseReport(state, event.phase, facts);
      return {
        state,
        // A moved-in terminal shows only now, so that its first drawing also carries the
        // output that the commit lets through.
        effects: [
          { kind: "attached" },
          ...(isConnected(state) ? [{ kind: "terminal", shown: true } as const] : []),
          RENDER,
          { kind: "fit" },
          ...(isConnected(state) ? [{ kind: "focus", target: "terminal" } as const] : []),
        ],
      };
    case "connected":
      return {
        state: {
          ...state,
          phase: { name: "connected" },
          recoveryNeedsAction: false,
          everConnected: true,
          statusKey: "sshConnected",
        },
        effects: [
          { kind: "recovery", change: "ended" },
          { kind: "log", key: "sshConnected" },
          { kind: "terminal", shown: true },
          RENDER,
          { kind: "fit" },
          { kind: "focus", target: "terminal" },
        ],
      };
    case "error": {
      const text: NoticeText = state.needsSecret
        ? { key: "sshCredentialsRejected" }
        : state.needsSudo
          ? { key: "sshSudoCredentialsNeeded" }
          : { error: event.message };
      return {
        state: { ...state, failed: true },
        effects: [
          { kind: "codex-failed" },
          { kind: "notice", text, detail: withDiagnostic(state, event.message) },
          RENDER,
        ],
      };
    }
    case "closed":
      return closed(state, event.retryable, facts);
    default:
      return { state, effects: [] };
  }
}

export function transition(state: SessionState, input: SessionInput, facts: SessionFacts): Transition {
  switch (input.type) {
    case "stop":
      return stop(state, input, facts);
    case "authorization-missing":
      return {
        state: {
          ...state,
          failed: true,
          authorizationMissing: true,
          needsSecret: false,
          needsSudo: false,
          needsKey: false,
          step: 0,
        },
        effects: [{ kind: "notice", text: { key: "authorizationMissing" } }, RENDER],
      };
    case "begin": {
      const next: SessionState = {
        ...state,
        authorizationMissing: false,
        generation: state.generation + 1,
        networkHelp: false,
        step: 0,
        failed: false,
        lastDiagnostic: "",
        saved: noneSaved(),
      };
      if (input.credentialId !== undefined) next.credentialId = input.credentialId;
      else delete next.credentialId;
      return { state: next, effects: [{ kind: "hide-notice" }] };
    }
    case "read-saved":
      return { state: { ...state, phase: { name: "reading-saved" } }, effects: [RENDER] };
    case "saved-status": {
      const reading = state.phase.name === "reading-saved";
      const next: SessionState = { ...state, saved: savedFlags(input.status, facts) };
      if (reading) next.phase = { name: "idle" };
      return { state: next, effects: reading ? [RENDER] : [] };
    }
    case "saved-status-failed":
      return {
        state: {
          ...state,
          phase: { name: "idle" },
          failed: true,
          saved: { ...state.saved, usable: false, login: false },
        },
        effects: [{ kind: "notice", text: { key: "credentialError" } }, RENDER],
      };
    case "saved-unusable":
      return { state: { ...state, saved: { ...state.saved, usable: false } }, effects: [] };
    case "ask":
      return ask(state, input, facts);
    case "connect":
      return {
        state: {
          ...state,
          generation: state.generation + 1,
          phase: { name: "connecting" },
          statusKey: "sshConnecting",
          step: CONNECTING_STEP,
          failed: false,
          networkHelp: false,
          lastDiagnostic: "",
          recoveryNeedsAction: false,
          needsSecret: false,
          needsSudo: false,
          needsKey: false,
        },
        effects: [
          { kind: "hide-notice" },
          { kind: "session-active", active: true },
          { kind: "terminal", shown: false },
          { kind: "clear-inputs" },
          RENDER,
        ],
      };
    case "secrets-remembered":
      return {
        state: {
          ...state,
          credentialId: input.serverId,
          saved: { ...state.saved, usable: true, atServer: true, login: state.saved.login || input.login },
        },
        effects: [],
      };
    case "session-opened":
      return { state: { ...state, sessionId: input.id }, effects: [] };
    case "connect-failed": {
      const next: SessionState = {
        ...state,
        phase: { name: "idle" },
        failed: true,
        recoveryNeedsAction: true,
        statusKey: "noConnection",
      };
      if (input.credentialUnavailable) {
        next.step = 0;
        next.needsSecret = facts.authentication === "password";
        next.saved = noneSaved();
      }
      const notice: SessionEffect =
        input.detail === undefined
          ? { kind: "notice", text: { text: input.text } }
          : { kind: "notice", text: { text: input.text }, detail: input.detail };
      return {
        state: next,
        effects: [
          { kind: "session-active", active: false },
          notice,
          RENDER,
          { kind: "react-to-library", later: false },
        ],
      };
    }
    case "message":
      return message(state, input.message, facts);
    case "trust-asked":
      if (state.phase.name !== "host-key") return { state, effects: [] };
      return { state: { ...state, phase: { ...state.phase, trustPending: true } }, effects: [RENDER] };
    case "trust-answered":
      if (state.phase.name !== "host-key") return { state, effects: [RENDER] };
      return { state: { ...state, phase: { name: "connecting" } }, effects: [RENDER] };
    case "branch":
      return {
        state: {
          ...state,
          generation: state.generation + 1,
          phase: { name: "connecting" },
          statusKey: "sshOpening",
          step: OPENING_STEP,
          failed: false,
          lastDiagnostic: "",
        },
        effects: [{ kind: "hide-notice" }, RENDER],
      };
    case "branch-failed":
      return { state: { ...state, phase: { name: "idle" } }, effects: [RENDER] };
    case "retry-asked":
      return { state: { ...state, recoveryNeedsAction: false }, effects: [] };
    case "recovery-scheduled":
      return {
        state: { ...state, statusKey: "sshReconnecting", step: CONNECTING_STEP, failed: false },
        effects: [{ kind: "hide-notice" }],
      };
    case "take-over":
      return {
        state: {
          ...state,
          generation: state.generation + 1,
          sessionId: input.id,
          phase: input.connected ? { name: "connected" } : { name: "connecting" },
          everConnected: state.everConnected || input.everConnected || input.connected,
          step: input.step,
          failed: false,
          statusKey: input.statusKey,
          networkHelp: false,
        },
        effects: [],
      };
  }
}
