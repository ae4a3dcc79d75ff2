// One terminal tab's session page: the DOM around the session's state machine.
// It builds the page, turns clicks and back-end messages into machine inputs,
// hands the effects to page-effects.ts and renders the state; page-handle.ts is
// what the controller holds of it.
import { translate, type TranslationKey } from "../i18n";
import { detach } from "../support/detach";
import type { TabManager } from "../tabs/core/tab-manager-types";
import type { TabRecord } from "../tabs/core/tab-record";
import { serverDisplayName, type ConnectionSettings } from "../library";
import { transition, type SessionEffect, type SessionInput } from "./core/session-machine";
import { mayRecover } from "./core/page-rules";
import { createConnectionEdit } from "./connection-edit";
import { createPageEffects } from "./page-effects";
import { buildPageElements, loginFormOf } from "./page-elements";
import { sessionPageHandle, type PageHooks, type SessionPage } from "./page-handle";
import { renderContextOf, renderPage } from "./page-render";
import { initialPageState } from "./page-state";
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
import { createMessageHandler, nameTerminalRows } from "./page-messages";

export { CODEX_CONNECT_FAILED } from "./session-actions";
export type { CodexProgress } from "./core/session-state";
export type { PageHooks, SessionPage } from "./page-handle";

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

  const connectionLog = createPageLog(elements.log, elements.logText);
  const log = (text: string): void => connectionLog.write(text);
  const notice = createPageNotice({ elements, state, locked, rerender: () => render(), log });
  const showNotice = (text: string, detail?: string): void => notice.show(text, detail);

  const nameRows = (): void => nameTerminalRows(state, displayName());

  function render(): void {
    if (state.disposed) return;
    elements.log.setAttribute("aria-label", translate("sshConnectionLog"));
    nameRows();
    renderPage(
      elements,
      state,
      renderContextOf(tab, settings, displayName(), serverId !== undefined, recovery.deadline(), locked()),
    );
    notice.place();
    hooks.rendered();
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
    reactToLibrary: () => hooks.reactToLibrary(),
    scheduleRecovery: () => recovery.schedule(false),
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
    attach(view) {
      io.attach(view);
      nameRows();
    },
  });

  const edit = createConnectionEdit({
    tab,
    serverId,
    state,
    settings,
    tabs,
    locked,
    stop: () => stop(false, true),
    render,
    notice: (key) => showNotice(translate(key)),
  });
  const openKeyChooser = (): void => edit.openKeyChooser();

  const handleMessage = createMessageHandler({ state, recovery, locked, displayName, dispatch });

  const actions = createSessionActions({
    tab,
    serverId,
    state,
    form: loginFormOf(elements),
    tabs,
    services,
    dispatch,
    locked,
    settings,
    ensureView,
    layOutUnseen: () => effects.layOutUnseen(),
    handleMessage,
    notice: (key) => showNotice(translate(key)),
    log,
    openKeyChooser,
    endRecovery,
    stop: () => stop(),
  });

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
    editSettings: () => edit.editSettings(),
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

  return sessionPageHandle({
    tab,
    state,
    elements,
    settings,
    actions,
    handover,
    io,
    recovery,
    connectionLog,
    effects,
    locked,
    dispatch,
    stop,
    render,
    displayName,
    rename(title) {
      if (heading === title) return;
      heading = title;
      tabs.setTitle(tab.id, title);
      render();
    },
    unbindControls,
  });
}
