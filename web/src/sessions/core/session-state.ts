// The life of one terminal tab's session as plain data: which phase it is in,
// how far the connection steps got, which secrets the form asks for and what
// the vault holds. Nothing here touches the page or the back end.
import type { TranslationKey } from "../../i18n/core/catalogue/en";
import type { HostKeyQuestion } from "./session-events";

// The back end asks one thing at a time: a network wait comes before the
// server key is known, and both come before the session is connected.
export type SessionPhase =
  // Nothing runs: the form, the prompts or the ended view show.
  | { name: "idle" }
  // Start-up reads which secrets the vault holds for this connection.
  | { name: "reading-saved" }
  // A connect or branch call runs and the back end reports its steps.
  | { name: "connecting" }
  // The back end waits for the network and takes a retry.
  | { name: "waiting-network" }
  // The back end waits for the user's answer about the server key.
  | { name: "host-key"; question: HostKeyQuestion; trustPending: boolean }
  | { name: "connected" };

export type PhaseName = SessionPhase["name"];

export interface SavedFlags {
  usable: boolean;
  atServer: boolean;
  login: boolean;
  sudo: boolean;
}

export interface SessionState {
  phase: SessionPhase;
  // Grows with every attempt and every stop; messages and answers of an older
  // attempt are dropped by comparing it.
  generation: number;
  sessionId?: string;
  everConnected: boolean;
  // The connection step shown (0 to 4) and whether it failed; a failure stays
  // shown while its attempt still runs, until the back end closes it.
  step: number;
  failed: boolean;
  statusKey: TranslationKey;
  networkHelp: boolean;
  authorizationMissing: boolean;
  needsSecret: boolean;
  needsSudo: boolean;
  needsKey: boolean;
  lastDiagnostic: string;
  saved: SavedFlags;
  credentialId?: string;
  recoveryNeedsAction: boolean;
}

export function noneSaved(): SavedFlags {
  return { usable: false, atServer: false, login: false, sudo: false };
}

export function initialSessionState(everConnected: boolean): SessionState {
  return {
    phase: { name: "idle" },
    generation: 0,
    everConnected,
    step: 0,
    failed: false,
    statusKey: "noConnection",
    networkHelp: false,
    authorizationMissing: false,
    needsSecret: false,
    needsSudo: false,
    needsKey: false,
    lastDiagnostic: "",
    saved: noneSaved(),
    recoveryNeedsAction: false,
  };
}

// Anything but idle counts as running, a connected session too.
export function isRunning(state: SessionState): boolean {
  return state.phase.name !== "idle";
}

export function isConnected(state: SessionState): boolean {
  return state.phase.name === "connected";
}

export function isWaitingNetwork(state: SessionState): boolean {
  return state.phase.name === "waiting-network";
}

export function hostKeyQuestion(state: SessionState): HostKeyQuestion | undefined {
  return state.phase.name === "host-key" ? state.phase.question : undefined;
}

export function trustPending(state: SessionState): boolean {
  return state.phase.name === "host-key" && state.phase.trustPending;
}

export type CodexProgress = "waiting_host_key" | "waiting_network" | "waiting_credentials" | "connecting";

export function codexProgress(state: SessionState): CodexProgress {
  if (state.phase.name === "host-key") return "waiting_host_key";
  if (state.phase.name === "waiting-network") return "waiting_network";
  if (state.needsSecret || state.needsSudo || state.needsKey) return "waiting_credentials";
  return isRunning(state) ? "connecting" : "waiting_credentials";
}
