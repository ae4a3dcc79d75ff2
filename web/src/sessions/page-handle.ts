// What a session page offers the controller, put together from the page's parts.
import { translate } from "../i18n";
import type { TypedSecrets } from "../tabs/core/tab-manager-types";
import type { SessionTransfer, TabRecord } from "../tabs/core/tab-record";
import { terminalSnapshotText } from "../terminal/snapshot";
import { serverAddress, type ConnectionSettings } from "../library";
import type { SessionEffect, SessionInput } from "./core/session-machine";
import { codexProgress, isConnected, isRunning, type CodexProgress } from "./core/session-state";
import { attemptCurrent, liveSession, pageBusy, pageConnected, statusLine, wantsSavedStatus } from "./core/page-rules";
import type { Handover } from "./handover";
import type { PageEffects } from "./page-effects";
import type { PageElements } from "./page-elements";
import type { PageLog } from "./page-log";
import type { PageState } from "./page-state";
import type { Recovery } from "./recovery";
import type { SessionActions } from "./session-actions";
import type { SessionIo } from "./session-io";
import type { SessionSettings } from "./session-settings";

// The controller's side of a page.
export interface PageHooks {
  rendered(): void;
  reactToLibrary(): void;
}

export interface SessionPage {
  page: HTMLElement;
  serverId: string | undefined;
  connection: ConnectionSettings | undefined;
  start(secrets?: TypedSecrets, recovery?: boolean): Promise<void>;
  lock(): void;
  refreshSaved(): Promise<void>;
  resumeRecovery(): void;
  translate(): void;
  rename(title: string): void;
  matches(settings: ConnectionSettings): boolean;
  connectionDetails(): ConnectionSettings;
  sessionId(): string | undefined;
  busy(): boolean;
  connected(): boolean;
  status(): string;
  codexProgress(): CodexProgress;
  codexSnapshot(): string;
  branchFrom(sourceId: string): Promise<void>;
  prepare(): Promise<SessionTransfer | undefined>;
  restore(): Promise<void>;
  resume(): void;
  send(text: string, execute: boolean): void;
  setVisible(visible: boolean): void;
  logOpen(): boolean;
  toggleLog(): void;
  logId: string;
  dispose(): void;
  // For tests and the controller: the page's state.
  readonly state: Readonly<PageState>;
}

export interface PageParts {
  tab: TabRecord;
  state: PageState;
  elements: PageElements;
  settings: SessionSettings;
  actions: SessionActions;
  handover: Handover;
  io: SessionIo;
  recovery: Recovery;
  connectionLog: PageLog;
  effects: PageEffects;
  locked(): boolean;
  dispatch(input: SessionInput): SessionEffect[];
  stop(keepRecovery?: boolean): void;
  render(): void;
  displayName(): string;
  rename(title: string): void;
  unbindControls(): void;
}

export function sessionPageHandle(parts: PageParts): SessionPage {
  const { tab, state, elements, settings, actions, handover, io, recovery, connectionLog, effects } = parts;
  return {
    page: elements.page,
    serverId: tab.serverId,
    connection: tab.connection,
    start: (secrets, recovery) => actions.start(secrets, recovery),
    lock() {
      if (!isConnected(state.core)) parts.stop(true);
    },
    async refreshSaved() {
      if (!wantsSavedStatus(state, settings.base().authorizationId, parts.locked())) return;
      const { generation, credentialId } = state.core;
      try {
        const status = await settings.readSavedStatus(credentialId);
        if (!isRunning(state.core) && attemptCurrent(state, generation)) {
          parts.dispatch({ type: "saved-status", status });
        }
      } catch {
        parts.dispatch({ type: "saved-unusable" });
      }
    },
    resumeRecovery: () => recovery.schedule(false),
    translate: () => parts.render(),
    rename: (title) => parts.rename(title),
    matches: (other) => settings.matches(other),
    connectionDetails: () => settings.details(),
    sessionId: () => liveSession(state),
    busy: () => pageBusy(state),
    connected: () => pageConnected(state),
    status: () =>
      statusLine(tab.title, parts.displayName(), serverAddress(settings.base()), translate(state.core.statusKey)),
    codexProgress: () => codexProgress(state.core),
    codexSnapshot: () => (state.view ? terminalSnapshotText(state.view.codexTerminal()) : ""),
    branchFrom: (sourceId) => actions.branchFrom(sourceId),
    prepare: () => handover.prepare(),
    async restore() {
      const transfer = tab.session;
      if (transfer) await handover.restore(transfer);
    },
    resume: () => handover.resume(),
    send: (text, execute) => io.send(text, execute),
    setVisible(shown) {
      const wasHidden = elements.page.hidden;
      elements.page.hidden = !shown;
      if (shown && wasHidden) io.fitAndResize();
    },
    logOpen: () => connectionLog.open(),
    toggleLog: () => connectionLog.toggle(),
    logId: elements.log.id,
    dispose() {
      if (state.disposed) return;
      effects.reset();
      io.dispose();
      parts.unbindControls();
      state.disposed = true;
      parts.stop();
      state.view?.dispose();
      delete state.view;
      elements.page.remove();
    },
    state,
  };
}
