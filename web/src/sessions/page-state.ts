// The state of one session page.
import type { TranslationKey } from "../i18n";
import type { TerminalView } from "../terminal/view";
import type { ConnectionRequest } from "./connection-request";

export interface HostKeyQuestion {
  type: "host_key";
  host: string;
  port: number;
  algorithm: string;
  fingerprint: string;
  previous: { algorithm: string; fingerprint: string } | null;
}

export interface SavedFlags {
  usable: boolean;
  atServer: boolean;
  login: boolean;
  sudo: boolean;
}

export interface PageState {
  generation: number;
  sessionId?: string;
  running: boolean;
  connected: boolean;
  everConnected: boolean;
  disposed: boolean;
  moving: boolean;
  editing: boolean;
  step: number;
  failed: boolean;
  statusKey: TranslationKey;
  waitingNetwork: boolean;
  networkHelp: boolean;
  hostKey?: HostKeyQuestion;
  trustPending: boolean;
  authorizationMissing: boolean;
  needsSecret: boolean;
  needsSudo: boolean;
  needsKey: boolean;
  lastDiagnostic: string;
  pendingRequest?: ConnectionRequest;
  view?: TerminalView;
  saved: SavedFlags;
  credentialId?: string;
  recoveryNeedsAction: boolean;
  acknowledged: number;
  humanDeadline: number;
  privacyEpoch: number;
}

export function initialPageState(everConnected: boolean): PageState {
  return {
    generation: 0,
    running: false,
    connected: false,
    everConnected,
    disposed: false,
    moving: false,
    editing: false,
    step: 0,
    failed: false,
    statusKey: "noConnection",
    waitingNetwork: false,
    networkHelp: false,
    trustPending: false,
    authorizationMissing: false,
    needsSecret: false,
    needsSudo: false,
    needsKey: false,
    lastDiagnostic: "",
    saved: { usable: false, atServer: false, login: false, sudo: false },
    recoveryNeedsAction: false,
    acknowledged: 0,
    humanDeadline: 0,
    privacyEpoch: 0,
  };
}

export function clearSaved(state: PageState): void {
  state.saved = { usable: false, atServer: false, login: false, sudo: false };
}
