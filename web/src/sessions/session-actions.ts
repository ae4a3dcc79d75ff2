// The page's side of a session's steps (sessions/core/session-flow.ts): the back end's
// session calls over the platform adapter, the page's terminal view and the agent's notice.
import { Channel, invoke, isInsideShell, traceMark } from "../platform";
import { detach } from "../support/detach";
import type { TabManager } from "../tabs/core/tab-manager-types";
import type { TabRecord } from "../tabs/core/tab-record";
import type { SessionEvent } from "./core/session-events";
import {
  createSessionFlow,
  type FlowNotice,
  type LoginForm,
  type SessionBackend,
  type SessionFlow,
} from "./core/session-flow";
import type { SessionEffect, SessionInput } from "./core/session-machine";
import type { PageState } from "./page-state";
import type { SessionServices } from "./session-services";
import type { SessionSettings } from "./session-settings";

export type { LoginForm };
export type SessionActions = SessionFlow;

export const CODEX_CONNECT_FAILED = "kestrovan:codex-connect-failed";

export interface SessionActionsHost {
  tab: TabRecord;
  serverId: string | undefined;
  state: PageState;
  form: LoginForm;
  tabs: Pick<TabManager, "setSessionActive">;
  services(): SessionServices;
  // Runs the transition and its effects at once; returns the effects.
  dispatch(input: SessionInput): SessionEffect[];
  locked(): boolean;
  settings: SessionSettings;
  ensureView(generation: number): Promise<void>;
  // The connecting terminal laid out and fitted, not yet seen.
  layOutUnseen(): void;
  handleMessage(message: SessionEvent, generation: number): void;
  notice(key: FlowNotice): void;
  log(text: string): void;
  openKeyChooser(): void;
  endRecovery(): void;
  stop(): void;
}

const platformBackend: SessionBackend = {
  insideShell: isInsideShell,
  connect(request, onEvent) {
    traceMark("connect_invoke");
    return invoke("ssh_connect", { request, onEvent: new Channel<SessionEvent>(onEvent) });
  },
  retryNetwork: (id) => invoke("ssh_retry_network", { id }),
  trust: (id, decision) => invoke("ssh_trust", { id, decision }),
  duplicate: (id, size, onEvent) => invoke("ssh_duplicate", { id, ...size, onEvent: new Channel<SessionEvent>(onEvent) }),
  disconnect: (id, options) => invoke("ssh_disconnect", options ? { id, ...options } : { id }),
};

// Tells the agent's pending operation that its tab could not connect.
export function announceCodexFailure(tab: TabRecord): void {
  if (tab.codexOperationId !== undefined) {
    window.dispatchEvent(new CustomEvent(CODEX_CONNECT_FAILED, { detail: tab.codexOperationId }));
  }
}

export function createSessionActions(host: SessionActionsHost): SessionActions {
  const { tab, state } = host;
  return createSessionFlow({
    ...host,
    backend: platformBackend,
    resetView() {
      state.view?.terminal.reset();
      state.view?.followVisible();
      state.acknowledged = 0;
      host.layOutUnseen();
    },
    terminalSize() {
      const terminal = state.view?.terminal;
      return terminal ? { cols: terminal.cols, rows: terminal.rows } : undefined;
    },
    setSessionActive: (active) => host.tabs.setSessionActive(tab.id, active),
    codexFailed: () => announceCodexFailure(tab),
    detach,
  });
}
