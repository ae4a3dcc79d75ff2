// One terminal tab's session page: the DOM around the session's state machine.
// It builds the page, turns clicks and back-end messages into machine inputs,
// hands the effects to page-effects.ts and renders the state.
import { translate, type TranslationKey } from "../i18n";
import { detach } from "../support/detach";
import type { TabManager, TypedSecrets } from "../tabs/core/tab-manager-types";
import type { SessionTransfer, TabRecord } from "../tabs/core/tab-record";
import { terminalSnapshotText } from "../terminal/snapshot";
import { serverAddress, serverDisplayName, type ConnectionSettings } from "../library";
import type { SessionEvent } from "./core/session-events";
import { transition, type SessionEffect, type SessionInput } from "./core/session-machine";
import { codexProgress, isConnected, isRunning, type CodexProgress } from "./core/session-state";
import {
  attemptCurrent,
  keyChooser,
  liveSession,
  mayEditConnection,
  mayRecover,
  pageBusy,
  pageConnected,
  statusLine,
  wantsSavedStatus,
} from "./core/page-rules";
import { createPageEffects } from "./page-effects";
import { buildPageElements } from "./page-elements";
import { renderPage, type RenderContext } from "./page-render";
import { initialPageState, type PageState } from "./page-state";
import { createSessionActions } from "./session-actions";
import { createSessionIo, type SessionIo } from "./session-io";
import { sessionServices } from "./session-services";
import { createSessionSettings } from "./session-settings";
import { createRecovery } from "./recovery";
import { createPageNotice } from "./page-notice";
import { createViewAttach } from "./view-attach";
import { bindPageControls } from "./page-controls";
import { createPageLog } from "./page-log";
import { createHandover } from "./handover";

export { CODEX_CONNECT_FAILED } from "./session-actions";
export type { CodexProgress } from "./core/session-state";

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

export function createSessionPage(
  tab: TabRecord,
  server: ConnectionSettings,
  tabs: Pick<TabManager, "getTabs" | "setTitle" | "setSessionActive" | "openEditor" | "editConnection">,
  container: HTMLElement,
  hooks: PageHooks,
): SessionPage {
  const services = sessionServices;
  const elements = buildPageElements(tab.id);
  const state = initialPageState(tab.recovery !== undefined || tab.session?.connected === true);
  const serverId = tab.serverId;
  const connection = tab.connection;
  const settings = createSessionSettings(tab, server, services);

  const locked = (): boolean => services().isLocked();
  const recovery = createRecovery({
    reconnecting: () => tab.recovery?.reconnecting === true,
    idle: () => mayRecover(state, locked()),
    scheduled: () => void dispatch({ type: "recovery-scheduled" }),
    render: () => render(),
    reactToLibrary: () => hooks.reactToLibrary(),
    mayStart: () => !state.disposed && !state.moving,
    start: () => detach(actions.start(undefined, true), "Unable to start the session"),
    now: () => Date.now(),
  });
  let heading = serverDisplayName(server);
  const displayName = (): string => heading;
  const visible = (): boolean => !elements.page.hidden && elements.page.isConnected;

  function renderContext(): RenderContext {
    const context: RenderContext = {
      settings: settings.details(),
      displayName: displayName(),
      keyPath: settings.keyPath(),
      hasSavedServer: serverId !== undefined,
      reconnecting: tab.recovery?.reconnecting === true,
      recoveryDeadline: recovery.deadline(),
      now: Date.now(),
      locked: locked(),
    };
    if (tab.recovery?.directory !== undefined) context.recoveryDirectory = tab.recovery.directory;
    return context;
  }

  const connectionLog = createPageLog(elements.log, elements.logText);
  const log = (text: string): void => connectionLog.write(text);
  const notice = createPageNotice({ elements, state, locked, rerender: () => render(), log });
  const showNotice = (text: string, detail?: string): void => notice.show(text, detail);

  function render(): void {
    if (state.disposed) return;
    elements.log.setAttribute("aria-label", translate("sshConnectionLog"));
    renderPage(elements, state, renderContext());
    notice.place();
    hooks.rendered();
  }

  // The library may have changed meanwhile (and the page been rebuilt); a lost
  // session is then reconnected when its turn comes.
  function laterReactToLibrary(): void {
    queueMicrotask(() => {
      if (state.disposed) return;
      hooks.reactToLibrary();
      if (!state.disposed) recovery.schedule(false);
    });
  }

  function endRecovery(): void {
    if (tab.recovery) tab.recovery.reconnecting = false;
  }

  const effects = createPageEffects({
    tab,
    state,
    elements,
    tabs,
    notice,
    io: () => io,
    visible,
    render,
    log,
    disconnect: (id, retainShare) => actions.disconnect(id, retainShare),
    endRecovery,
    reactToLibrary(later) {
      if (later) laterReactToLibrary();
      else hooks.reactToLibrary();
    },
  });

  function dispatch(input: SessionInput): SessionEffect[] {
    const { state: next, effects: asked } = transition(state.core, input, settings.facts());
    state.core = next;
    for (const effect of asked) effects.run(effect);
    return asked;
  }

  function stop(keepRecovery = false, keepStep = false): void {
    recovery.cancel();
    notice.resetHelp();
    dispatch({ type: "stop", keepRecovery, keepStep, disposing: state.disposed });
  }

  const ensureView = createViewAttach({
    state,
    mount: elements.mount,
    fit: () => io.fitAndResize(),
    appearanceError: () => showNotice(translate("terminalAppearanceError")),
    attach: (view) => io.attach(view),
  });

  function openKeyChooser(): void {
    const chooser = keyChooser(settings.base(), serverId);
    if (chooser) tabs.openEditor(chooser.editor, chooser.id);
    else showNotice(translate("authorizationMissing"));
  }

  // Messages of an older attempt, or before the view exists, are dropped.
  function handleMessage(message: SessionEvent, generation: number): void {
    if (!attemptCurrent(state, generation) || !state.view) return;
    if (message.type === "connected") recovery.connected();
    dispatch({ type: "message", message });
  }

  const actions = createSessionActions({
    tab,
    serverId,
    state,
    form: {
      fill(secret, sudo, remember) {
        elements.secret.value = secret;
        elements.sudo.value = sudo;
        if (remember !== undefined) elements.rememberBox.checked = remember;
      },
      secret: () => elements.secret.value,
      sudo: () => elements.sudo.value,
      remember: () => elements.rememberBox.checked,
    },
    tabs,
    services,
    dispatch,
    locked,
    settings,
    ensureView,
    handleMessage,
    notice: (key) => showNotice(translate(key)),
    log,
    openKeyChooser,
    endRecovery,
    stop: () => stop(),
  });

  function editSettings(): void {
    if (!mayEditConnection(state, locked())) return;
    const details = settings.details();
    state.editing = true;
    stop(false, true);
    try {
      if (!locked()) tabs.editConnection(tab.id, details);
    } finally {
      state.editing = false;
      if (!state.disposed) render();
    }
  }

  const io: SessionIo = createSessionIo({
    state,
    elements,
    services,
    notice: (key: TranslationKey) => showNotice(translate(key)),
    passingNotice: (key: TranslationKey) => notice.pass(translate(key)),
    stop: () => stop(),
    visible,
  });

  const unbindControls = bindPageControls(elements, {
    connect: () => detach(actions.connect(), "Unable to connect"),
    chooseKey: openKeyChooser,
    editSettings,
    retry() {
      dispatch({ type: "retry-asked" });
      detach(actions.start(undefined, tab.recovery?.reconnecting === true), "Unable to start the session");
    },
    cancelRecovery: () => stop(),
    retryNow: () => recovery.retryNow(),
    savedUnusable: () => void dispatch({ type: "saved-unusable" }),
    answerHostKey: (trusted) => detach(actions.answerHostKey(trusted), "Unable to answer the host key question"),
  });

  const handover = createHandover({
    state,
    page: elements.page,
    locked,
    render,
    dispatch: (input) => void dispatch(input),
    ensureView,
    handleMessage,
    veil: () => effects.veil(),
    fit: () => io.fitAndResize(),
    writeSnapshot: (text, done) => io.writeSnapshot(text, done),
    inputIdle: () => io.idle(),
    connectionDetails: () => settings.details(),
    sessionActive: (active) => tabs.setSessionActive(tab.id, active),
    settle() {
      render();
      io.fitAndResize();
      recovery.schedule(false);
    },
  });

  container.append(elements.page);
  render();

  return {
    page: elements.page,
    serverId,
    connection,
    start: (secrets, recovery) => actions.start(secrets, recovery),
    lock() {
      if (!isConnected(state.core)) stop(true);
    },
    async refreshSaved() {
      if (!wantsSavedStatus(state, settings.base().authorizationId, locked())) return;
      const { generation, credentialId } = state.core;
      try {
        const status = await settings.readSavedStatus(credentialId);
        if (!isRunning(state.core) && attemptCurrent(state, generation)) {
          dispatch({ type: "saved-status", status });
        }
      } catch {
        dispatch({ type: "saved-unusable" });
      }
    },
    resumeRecovery: () => recovery.schedule(false),
    translate: render,
    rename(title) {
      if (heading === title) return;
      heading = title;
      tabs.setTitle(tab.id, title);
      render();
    },
    matches: (other) => settings.matches(other),
    connectionDetails: () => settings.details(),
    sessionId: () => liveSession(state),
    busy: () => pageBusy(state),
    connected: () => pageConnected(state),
    status: () => statusLine(tab.title, displayName(), serverAddress(settings.base()), translate(state.core.statusKey)),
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
      unbindControls();
      state.disposed = true;
      stop();
      state.view?.dispose();
      delete state.view;
      elements.page.remove();
    },
    state,
  };
}
