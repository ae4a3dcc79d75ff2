// One terminal tab's SSH session: opens it through the back end, follows its
// messages step by step, streams it into the terminal view and ends it.
import { translate, type TranslationKey } from "../i18n";
import { Channel, invoke, isInsideShell } from "../platform";
import type { TabManager, TypedSecrets } from "../tabs/tab-manager-types";
import type { TabRecord } from "../tabs/tab-record";
import { terminalSnapshotText } from "../terminal/snapshot";
import { buildConnectionRequest, wipeRequest } from "./connection-request";
import { sameConnection, serverAddress, serverDisplayName, type ConnectionSettings } from "../library";
import { buildPageElements } from "./page-elements";
import { placeNotice, renderPage, type RenderContext } from "./page-render";
import { clearSaved, initialPageState, type PageState } from "./page-state";
import { HeldMessages, type SessionEvent } from "./session-events";
import { createSessionIo, type SessionIo } from "./session-io";
import { sessionServices, type SavedSecretStatus } from "./session-services";
import { sessionErrorText, startFailureText, stepTexts } from "./session-texts";
import { loadTerminalView } from "./terminal-loader";

export const CODEX_CONNECT_FAILED = "kestrovan:codex-connect-failed";
const LOG_LINES = 100;
const LOG_TEXT = 2000;

export type CodexProgress = "waiting_host_key" | "waiting_network" | "waiting_credentials" | "connecting";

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
  prepare(): Promise<never>;
  restore(): Promise<never>;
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

const PHASE_STEPS: Readonly<Record<string, number>> = { verifying: 2, authenticating: 3, opening: 4 };

function hostOf(error: unknown): string {
  return typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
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
  let base: ConnectionSettings = { ...server };
  let keyPath = base.keyPath;
  let useLoginPasswordForSudo = base.sudoUseLoginPassword === true;
  const logLines: string[] = [];
  let io: SessionIo;

  const locked = (): boolean => services().isLocked();
  let heading = serverDisplayName(base);
  const displayName = (): string => heading;
  const visible = (): boolean => !elements.page.hidden && elements.page.isConnected;

  function connectionDetails(): ConnectionSettings {
    const details: ConnectionSettings = { ...base, keyPath };
    details.name = tab.title && tab.title.length <= 120 ? tab.title : base.name;
    if (tab.directory !== undefined) {
      details.workingDirectory = tab.directory;
      delete details.startupCommand;
      details.elevateToRoot = false;
    }
    return details;
  }

  function elevating(): boolean {
    return connectionDetails().elevateToRoot === true;
  }

  function renderContext(): RenderContext {
    const context: RenderContext = {
      settings: connectionDetails(),
      displayName: displayName(),
      keyPath,
      hasSavedServer: serverId !== undefined,
      reconnecting: tab.recovery?.reconnecting === true,
      locked: locked(),
    };
    if (tab.recovery?.directory !== undefined) context.recoveryDirectory = tab.recovery.directory;
    return context;
  }

  function render(): void {
    if (state.disposed) return;
    renderPage(elements, state, renderContext());
    placeNotice(elements, state);
    hooks.rendered();
  }

  function log(text: string): void {
    const line = `${new Date().toLocaleTimeString()}  ${text.slice(0, LOG_TEXT)}`;
    logLines.push(line);
    if (logLines.length > LOG_LINES) logLines.splice(0, logLines.length - LOG_LINES);
    const item = document.createElement("li");
    item.textContent = line;
    elements.logList.append(item);
    while (elements.logList.childElementCount > LOG_LINES) elements.logList.firstElementChild?.remove();
  }

  function showNotice(text: string, detail?: string): void {
    elements.notice.textContent = text;
    elements.notice.hidden = false;
    log(detail ? `${text} · ${detail}` : text);
    placeNotice(elements, state);
  }

  function hideNotice(): void {
    elements.notice.hidden = true;
    elements.notice.textContent = "";
    state.lastDiagnostic = "";
  }

  function withDiagnostic(message: string): string {
    return state.lastDiagnostic ? `${message}\n${state.lastDiagnostic}` : message;
  }

  function setRecovering(reconnecting: boolean): void {
    if (tab.recovery) tab.recovery.reconnecting = reconnecting;
  }

  function laterReactToLibrary(): void {
    queueMicrotask(() => {
      if (!state.disposed) hooks.reactToLibrary();
    });
  }

  function stop(keepRecovery = false, keepStep = false): void {
    if (!keepRecovery) setRecovering(false);
    const id = state.sessionId;
    if (state.disposed) delete state.sessionId;
    state.generation += 1;
    state.running = false;
    state.connected = false;
    elements.secret.value = "";
    elements.sudo.value = "";
    delete state.hostKey;
    state.trustPending = false;
    state.statusKey = "noConnection";
    wipeRequest(state.pendingRequest);
    delete state.pendingRequest;
    state.networkHelp = false;
    state.waitingNetwork = false;
    if (!keepStep) {
      state.step = 0;
      state.failed = false;
      state.needsSecret = base.authentication === "password" && !state.saved.usable;
    }
    elements.terminal.hidden = true;
    tabs.setSessionActive(tab.id, false);
    render();
    if (!state.disposed) laterReactToLibrary();
    if (id !== undefined) {
      invoke<void>("ssh_disconnect", { id, retainShare: !state.disposed, tabId: tab.id }).catch(() => undefined);
    }
  }

  async function ensureView(generation: number): Promise<void> {
    if (state.view) return;
    const factory = await loadTerminalView();
    if (state.disposed || generation !== state.generation) throw new Error("Terminal initialization cancelled.");
    const view = await factory(elements.mount, () => io.fitAndResize(), () => {
      if (state.disposed) return;
      if (state.view || generation === state.generation) showNotice(translate("terminalAppearanceError"));
    });
    if (state.disposed || generation !== state.generation) {
      view.dispose();
      throw new Error("Terminal initialization cancelled.");
    }
    state.view = view;
    io.attach(view);
  }

  function fillSaved(status: SavedSecretStatus & { endpoint: boolean }): void {
    const elevate = elevating();
    state.saved = {
      atServer: status.endpoint,
      usable: status.password || status.passphrase || (elevate && status.sudoPassword),
      login: status.password || status.passphrase,
      sudo: elevate && (useLoginPasswordForSudo ? status.password : status.sudoPassword),
    };
  }

  async function readSavedStatus(): Promise<SavedSecretStatus & { endpoint: boolean }> {
    const svc = services();
    const details = connectionDetails();
    const none: SavedSecretStatus = { password: false, passphrase: false, sudoPassword: false };
    const endpoint = state.credentialId !== undefined ? await svc.credentialStatus(state.credentialId, details) : none;
    const identity = { username: details.username, authentication: details.authentication, keyPath };
    const login =
      details.authorizationId !== undefined ? await svc.authorizationStatus(details.authorizationId, identity) : endpoint;
    return {
      password: login.password,
      passphrase: login.passphrase,
      sudoPassword: endpoint.sudoPassword,
      endpoint: endpoint.password || endpoint.passphrase || (elevating() && endpoint.sudoPassword),
    };
  }

  function mergeAuthorization(): boolean {
    try {
      const merged = services().resolveAuthorization({ ...server });
      base = { ...base, username: merged.username, authentication: merged.authentication, keyPath: merged.keyPath };
      if (tab.connection === undefined) {
        if (merged.sudoUseLoginPassword === undefined) delete base.sudoUseLoginPassword;
        else base.sudoUseLoginPassword = merged.sudoUseLoginPassword;
      }
      keyPath = merged.keyPath;
    } catch {
      return false;
    }
    if (base.authentication !== "key") return true;
    return base.authorizationId !== undefined && keyPath.startsWith("vault-key:");
  }

  function openKeyChooser(): void {
    if (base.authorizationId !== undefined) tabs.openEditor("authorization", base.authorizationId);
    else if (serverId !== undefined) tabs.openEditor("server", serverId);
    else showNotice(translate("authorizationMissing"));
  }

  async function start(secrets?: TypedSecrets, recovery = false): Promise<void> {
    const typed = secrets ? { ...secrets } : undefined;
    if (secrets) {
      secrets.password = secrets.passphrase = secrets.sudoPassword = "";
    }
    if (state.running || state.editing || state.disposed || locked()) return;
    if (!recovery) setRecovering(false);
    if (!mergeAuthorization()) {
      state.failed = true;
      state.authorizationMissing = true;
      state.needsSecret = state.needsSudo = state.needsKey = false;
      state.step = 0;
      showNotice(translate("authorizationMissing"));
      render();
      return;
    }
    state.authorizationMissing = false;
    const key = base.authentication === "key";
    elements.secret.value = (key ? typed?.passphrase : typed?.password) ?? "";
    elements.sudo.value = elevating() ? (typed?.sudoPassword ?? "") : "";
    const credentialId = typed?.credentialId ?? serverId;
    if (credentialId !== undefined) state.credentialId = credentialId;
    else delete state.credentialId;
    if (typed) elements.rememberBox.checked = typed.remember ?? true;

    state.generation += 1;
    const generation = state.generation;
    state.networkHelp = state.waitingNetwork = false;
    state.step = 0;
    state.failed = false;
    hideNotice();
    clearSaved(state);

    if ((state.credentialId !== undefined || base.authorizationId !== undefined) && isInsideShell()) {
      state.running = true;
      render();
      try {
        const status = await readSavedStatus();
        if (state.disposed || generation !== state.generation) return;
        fillSaved(status);
      } catch {
        if (state.disposed || generation !== state.generation) return;
        state.saved.usable = state.saved.login = false;
        state.failed = true;
        showNotice(translate("credentialError"));
      }
      state.running = false;
      render();
    }
    if (state.disposed || generation !== state.generation) return;
    state.needsSecret = !key && elements.secret.value === "" && !state.saved.login;
    state.needsKey = key && keyPath === "";
    state.needsSudo =
      elevating() && !useLoginPasswordForSudo && state.needsSecret && elements.sudo.value === "" && !state.saved.sudo;
    render();
    if (!state.failed && !state.needsSecret && !state.needsKey && (typed !== undefined || state.saved.usable || key)) {
      await connect();
      return;
    }
    state.recoveryNeedsAction = true;
    render();
    if (visible() && state.needsSecret) elements.secret.focus();
  }

  async function connect(): Promise<void> {
    const svc = services();
    if (locked() || state.moving || state.editing || state.authorizationMissing) return;
    if (state.waitingNetwork && state.sessionId !== undefined) {
      invoke<void>("ssh_retry_network", { id: state.sessionId }).catch(() => showNotice(translate("sshConnectFailed")));
      return;
    }
    if (state.running) return;
    if (!isInsideShell()) {
      showNotice(translate("nativeSshOnly"));
      return;
    }
    if (base.authentication === "key" && keyPath === "") {
      openKeyChooser();
      return;
    }
    const details = connectionDetails();
    log(`${translate("sshConnecting")} · ${serverAddress(details)}`);
    state.generation += 1;
    const generation = state.generation;
    const current = (): boolean => !state.disposed && generation === state.generation;
    state.running = true;
    state.statusKey = "sshConnecting";
    state.step = 1;
    state.failed = false;
    state.networkHelp = state.waitingNetwork = false;
    hideNotice();
    delete state.hostKey;
    tabs.setSessionActive(tab.id, true);
    elements.terminal.hidden = true;
    state.recoveryNeedsAction = false;

    const input = {
      tabId: tab.id,
      serverName: base.name,
      reconnecting: tab.recovery?.reconnecting === true,
      settings: details,
      keyPath,
      secret: elements.secret.value,
      sudo: elements.sudo.value,
      sudoPromptShowing: state.needsSudo,
      ...(state.sessionId !== undefined ? { previousSessionId: state.sessionId } : {}),
      ...(serverId !== undefined ? { serverId } : {}),
      ...(tab.codexOperationId !== undefined ? { codexOperationId: tab.codexOperationId } : {}),
      ...(tab.recovery?.directory !== undefined ? { recoveryDirectory: tab.recovery.directory } : {}),
      ...(tab.directory !== undefined ? { tabDirectory: tab.directory } : {}),
      ...(state.saved.usable && state.credentialId !== undefined ? { credentialId: state.credentialId } : {}),
    };
    const request = buildConnectionRequest(input);
    state.pendingRequest = request;
    elements.secret.value = "";
    elements.sudo.value = "";
    state.needsSecret = state.needsSudo = state.needsKey = false;
    render();
    const held = new HeldMessages((message) => handleMessage(message, generation));
    const channel = new Channel<SessionEvent>((message) => held.take(message));

    try {
      const typedSecret = request.password !== "" || request.passphrase !== "" || request.sudoPassword !== "";
      if (serverId !== undefined && base.authorizationId === undefined && elements.rememberBox.checked && typedSecret) {
        const stored = await svc.rememberServerSecrets(serverId, details, request, request.sudoUseLoginPassword);
        if (!current()) return;
        if (stored) {
          state.saved.usable = state.saved.atServer = true;
          state.credentialId = serverId;
          request.credentialId = serverId;
          if (request.password !== "" || request.passphrase !== "") state.saved.login = true;
          useLoginPasswordForSudo = request.sudoUseLoginPassword;
        }
      }
      if (tab.connection) {
        tab.connection.sudoUseLoginPassword = request.sudoUseLoginPassword;
        base.sudoUseLoginPassword = request.sudoUseLoginPassword;
      }
      await ensureView(generation);
      if (!current()) return;
      const view = state.view;
      view?.terminal.reset();
      view?.resetCodexProjection();
      state.acknowledged = 0;
      const id = await invoke<string>("ssh_connect", { request, onEvent: channel });
      if (!current()) {
        invoke<void>("ssh_disconnect", { id }).catch(() => undefined);
        return;
      }
      state.sessionId = id;
      held.release();
    } catch (error) {
      if (tab.codexOperationId !== undefined) {
        window.dispatchEvent(new CustomEvent(CODEX_CONNECT_FAILED, { detail: tab.codexOperationId }));
      }
      if (!current()) return;
      state.running = false;
      state.failed = true;
      state.recoveryNeedsAction = true;
      state.statusKey = "noConnection";
      tabs.setSessionActive(tab.id, false);
      if (error === "credential-unavailable") {
        state.step = 0;
        state.needsSecret = base.authentication === "password";
        clearSaved(state);
      }
      const failure = startFailureText(error, svc.wireGuardError);
      showNotice(failure.text, failure.detail);
      render();
      hooks.reactToLibrary();
    } finally {
      wipeRequest(request);
      if (state.pendingRequest === request) delete state.pendingRequest;
    }
  }

  function applyPhase(phase: string): void {
    state.waitingNetwork = false;
    if (phase === "network_checking") {
      hideNotice();
      state.failed = false;
    }
    if (phase === "password_required" || phase === "passphrase_required") {
      state.needsSecret = true;
      state.step = 3;
      state.needsSudo = elevating() && !useLoginPasswordForSudo && !state.saved.sudo;
      state.saved.login = false;
      state.saved.usable = state.saved.sudo;
    } else if (phase === "sudo_password_required") {
      state.needsSudo = true;
      state.step = 4;
    } else {
      state.step = PHASE_STEPS[phase] ?? 1;
      state.networkHelp = phase === "network_access" || phase === "network_checking";
      const heading = stepTexts(base.wireguardProfileId !== undefined)[state.step]?.heading;
      if (heading) state.statusKey = heading;
    }
    log(translate(state.statusKey));
  }

  function closed(retryable: boolean): void {
    log(translate(state.everConnected ? "sshDisconnected" : "sshConnectFailed"));
    const reconnecting = tab.recovery?.reconnecting === true;
    if (retryable && (state.connected || reconnecting)) {
      tab.recovery = { ...(tab.recovery?.directory !== undefined ? { directory: tab.recovery.directory } : {}), reconnecting: true };
      state.recoveryNeedsAction = false;
    } else if (reconnecting && !state.connected) {
      state.recoveryNeedsAction = true;
    } else {
      setRecovering(false);
    }
    state.running = state.connected = state.waitingNetwork = false;
    state.statusKey = "sshDisconnected";
    if (state.needsSudo && base.authentication === "password" && !state.saved.login) state.needsSecret = true;
    delete state.hostKey;
    elements.terminal.hidden = true;
    tabs.setSessionActive(tab.id, false);
  }

  function handleMessage(message: SessionEvent, generation: number): void {
    if (state.disposed || generation !== state.generation || !state.view) return;
    switch (message.type) {
      case "diagnostic":
        state.lastDiagnostic = message.message;
        return;
      case "directory":
        tab.recovery = { ...(message.path !== null ? { directory: message.path } : {}), reconnecting: false };
        return;
      case "data":
        io.output(message.sequence, message.data, generation);
        return;
      case "host_key":
        state.hostKey = message;
        state.trustPending = false;
        state.step = 2;
        state.statusKey = message.previous ? "serverKeyChanged" : "verifyServer";
        break;
      case "network_waiting":
        state.waitingNetwork = state.networkHelp = true;
        state.step = 1;
        state.statusKey = "sshWaitingForNetwork";
        showNotice(sessionErrorText(message.message), withDiagnostic(message.message));
        break;
      case "phase":
        if (message.phase === "attached") {
          state.moving = false;
          elements.page.inert = false;
          render();
          io.fitAndResize();
          if (state.connected && visible()) state.view.terminal.focus();
          return;
        }
        applyPhase(message.phase);
        break;
      case "connected":
        state.recoveryNeedsAction = false;
        setRecovering(false);
        state.everConnected = state.connected = true;
        log(translate("sshConnected"));
        state.statusKey = "sshConnected";
        delete state.hostKey;
        elements.terminal.hidden = false;
        break;
      case "error":
        if (tab.codexOperationId !== undefined) {
          window.dispatchEvent(new CustomEvent(CODEX_CONNECT_FAILED, { detail: tab.codexOperationId }));
        }
        state.failed = true;
        {
          const text = state.needsSecret
            ? translate("sshCredentialsRejected")
            : state.needsSudo
              ? translate("sshSudoCredentialsNeeded")
              : sessionErrorText(message.message);
          showNotice(text, withDiagnostic(message.message));
        }
        break;
      case "closed":
        closed(message.retryable);
        break;
      default:
        return;
    }
    render();
    if (message.type === "host_key" && visible()) elements.verifyCancel.focus();
    if (message.type === "connected") {
      io.fitAndResize();
      if (visible()) state.view.terminal.focus();
    }
    if (message.type === "closed") {
      if (visible() && state.needsSecret) elements.secret.focus();
      else if (visible() && state.needsSudo) elements.sudo.focus();
      laterReactToLibrary();
    }
  }

  async function answerHostKey(confirm: boolean): Promise<void> {
    const question = state.hostKey;
    const id = state.sessionId;
    if (id === undefined || !question || state.trustPending || state.moving) return;
    const decision = !confirm ? "reject" : question.previous ? "replace" : "trust";
    const generation = state.generation;
    state.trustPending = true;
    render();
    try {
      await invoke<void>("ssh_trust", { id, decision });
      if (generation === state.generation) {
        delete state.hostKey;
        state.trustPending = false;
      }
    } catch {
      if (generation === state.generation && !state.disposed) {
        showNotice(translate("sshTrustExpired"));
        stop();
      }
    }
    if (generation === state.generation && !state.disposed) render();
  }

  function editSettings(): void {
    if (state.editing || state.disposed || state.moving || state.connected || locked()) return;
    const details = connectionDetails();
    state.editing = true;
    stop(false, true);
    try {
      if (!locked()) tabs.editConnection(tab.id, details);
    } finally {
      state.editing = false;
      if (!state.disposed) render();
    }
  }

  async function branchFrom(sourceId: string): Promise<void> {
    if (state.disposed || state.running || locked()) throw "The destination tab is unavailable.";
    state.running = true;
    state.statusKey = "sshOpening";
    state.step = 4;
    state.failed = false;
    hideNotice();
    render();
    state.generation += 1;
    const generation = state.generation;
    const held = new HeldMessages((message) => handleMessage(message, generation));
    try {
      await ensureView(generation);
      const terminal = state.view?.terminal;
      const channel = new Channel<SessionEvent>((message) => held.take(message));
      const result = await invoke<{ id: string; workingDirectory?: string | null }>("ssh_duplicate", {
        id: sourceId,
        cols: terminal?.cols ?? 80,
        rows: terminal?.rows ?? 24,
        onEvent: channel,
      });
      if (state.disposed || generation !== state.generation || locked()) {
        invoke<void>("ssh_disconnect", { id: result.id }).catch(() => undefined);
        throw "The destination tab closed.";
      }
      state.sessionId = result.id;
      if (result.workingDirectory) tab.directory = result.workingDirectory;
      else delete tab.directory;
      tabs.setSessionActive(tab.id, true);
      held.release();
    } catch (error) {
      if (generation === state.generation && !state.disposed) {
        state.running = false;
        render();
      }
      throw typeof error === "string" ? error : hostOf(error);
    }
  }

  function codexProgress(): CodexProgress {
    if (state.hostKey) return "waiting_host_key";
    if (state.waitingNetwork) return "waiting_network";
    if (state.needsSecret || state.needsSudo || state.needsKey) return "waiting_credentials";
    return state.running ? "connecting" : "waiting_credentials";
  }

  io = createSessionIo({
    state,
    elements,
    services,
    notice: (key: TranslationKey) => showNotice(translate(key)),
    stop: () => stop(),
    visible,
  });

  elements.form.addEventListener("submit", (event) => {
    event.preventDefault();
    void connect();
  });
  elements.keyButton.addEventListener("click", openKeyChooser);
  elements.formEdit.addEventListener("click", editSettings);
  elements.lostEdit.addEventListener("click", editSettings);
  elements.lostRetry.addEventListener("click", () => {
    state.recoveryNeedsAction = false;
    void start(undefined, tab.recovery?.reconnecting === true);
  });
  elements.rememberBox.addEventListener("change", () => {
    if (!elements.rememberBox.checked) state.saved.usable = false;
  });
  elements.verifyCancel.addEventListener("click", () => void answerHostKey(false));
  elements.verifyConfirm.addEventListener("click", () => void answerHostKey(true));

  container.append(elements.page);
  render();

  return {
    page: elements.page,
    serverId,
    connection,
    start,
    lock() {
      if (!state.connected) stop(true);
    },
    async refreshSaved() {
      if (state.credentialId === undefined && base.authorizationId === undefined) return;
      if (state.running || state.disposed || locked()) return;
      if (state.failed && (state.needsSecret || state.needsSudo)) return;
      const generation = state.generation;
      try {
        const status = await readSavedStatus();
        if (!state.running && !state.disposed && generation === state.generation) fillSaved(status);
      } catch {
        state.saved.usable = false;
      }
    },
    resumeRecovery() {},
    translate: render,
    rename(title) {
      if (heading === title) return;
      heading = title;
      tabs.setTitle(tab.id, title);
      render();
    },
    matches(settings) {
      const details = connectionDetails();
      if (tab.directory === undefined) return sameConnection(details, settings);
      const strip = (value: ConnectionSettings): ConnectionSettings => {
        const copy = { ...value, elevateToRoot: false };
        delete copy.workingDirectory;
        delete copy.startupCommand;
        return copy;
      };
      return sameConnection(strip(details), strip(settings));
    },
    connectionDetails,
    sessionId: () => (state.connected && !state.moving ? state.sessionId : undefined),
    busy: () => state.running || state.moving,
    connected: () => state.connected && !state.moving,
    status: () => [tab.title || displayName(), serverAddress(base), translate(state.statusKey)].join(" · "),
    codexProgress,
    codexSnapshot: () => (state.view ? terminalSnapshotText(state.view.codexTerminal()) : ""),
    branchFrom,
    prepare: () => Promise.reject("Connection state is unavailable."),
    restore: () => Promise.reject("The destination terminal is unavailable."),
    resume() {},
    send: (text, execute) => io.send(text, execute),
    setVisible(shown) {
      const wasHidden = elements.page.hidden;
      elements.page.hidden = !shown;
      if (shown && wasHidden) io.fitAndResize();
    },
    logOpen: () => !elements.log.hidden,
    toggleLog() {
      elements.log.hidden = !elements.log.hidden;
    },
    logId: elements.log.id,
    dispose() {
      if (state.disposed) return;
      io.dispose();
      state.disposed = true;
      stop();
      state.view?.dispose();
      delete state.view;
      elements.page.remove();
    },
    state,
  };
}
