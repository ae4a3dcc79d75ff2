// What a session page asks of the back end: opening a session, retrying a
// network wait, answering the host-key question, branching a live session into
// this tab and ending a session. Each step reports to the page's state machine.
import { Channel, invoke, isInsideShell } from "../platform";
import { translate } from "../i18n";
import { serverAddress, type ConnectionSettings } from "../library";
import { detach } from "../support/detach";
import type { TabManager, TypedSecrets } from "../tabs/core/tab-manager-types";
import type { TabRecord } from "../tabs/core/tab-record";
import { buildConnectionRequest, wipeRequest, type ConnectionRequest } from "./core/connection-request";
import { HeldMessages, type SessionEvent } from "./core/session-events";
import type { SessionEffect, SessionInput } from "./core/session-machine";
import { hostKeyQuestion, isRunning, isWaitingNetwork, trustPending } from "./core/session-state";
import type { PageState } from "./page-state";
import type { SessionServices } from "./session-services";
import type { SessionSettings } from "./session-settings";
import { startFailureText } from "./core/session-texts";
import { REJECTIONS, refuse, passOn } from "../platform/commands";

export const CODEX_CONNECT_FAILED = "kestrovan:codex-connect-failed";

// The login form's fields as the page holds them.
export interface LoginForm {
  fill(secret: string, sudo: string, remember?: boolean): void;
  secret(): string;
  sudo(): string;
  remember(): boolean;
}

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
  handleMessage(message: SessionEvent, generation: number): void;
  notice(key: "sshConnectFailed" | "nativeSshOnly" | "sshTrustExpired" | "credentialError"): void;
  log(text: string): void;
  openKeyChooser(): void;
  endRecovery(): void;
  stop(): void;
}

export interface SessionActions {
  start(secrets?: TypedSecrets, recovery?: boolean): Promise<void>;
  connect(): Promise<void>;
  answerHostKey(confirm: boolean): Promise<void>;
  branchFrom(sourceId: string): Promise<void>;
  disconnect(id: string, retainShare: boolean): void;
}

function disconnectSession(id: string, options: { retainShare: boolean; tabId: string } | undefined): void {
  invoke("ssh_disconnect", options ? { id, ...options } : { id }).catch(() => undefined);
}

// Tells the agent's pending operation that its tab could not connect.
export function announceCodexFailure(tab: TabRecord): void {
  if (tab.codexOperationId !== undefined) {
    window.dispatchEvent(new CustomEvent(CODEX_CONNECT_FAILED, { detail: tab.codexOperationId }));
  }
}

export function createSessionActions(host: SessionActionsHost): SessionActions {
  const { tab, state, settings } = host;
  const current = (generation: number): boolean => !state.disposed && generation === state.core.generation;

  async function start(secrets?: TypedSecrets, recovery = false): Promise<void> {
    const typed = secrets ? { ...secrets } : undefined;
    if (secrets) {
      secrets.password = secrets.passphrase = secrets.sudoPassword = "";
    }
    if (isRunning(state.core) || state.editing || state.disposed || host.locked()) return;
    if (!recovery) host.endRecovery();
    if (!settings.mergeAuthorization()) {
      host.dispatch({ type: "authorization-missing" });
      return;
    }
    const key = settings.base().authentication === "key";
    host.form.fill(
      (key ? typed?.passphrase : typed?.password) ?? "",
      settings.elevating() ? (typed?.sudoPassword ?? "") : "",
      typed ? (typed.remember ?? true) : undefined,
    );
    const credentialId = typed?.credentialId ?? host.serverId;
    host.dispatch(credentialId !== undefined ? { type: "begin", credentialId } : { type: "begin" });
    const generation = state.core.generation;

    if ((state.core.credentialId !== undefined || settings.base().authorizationId !== undefined) && isInsideShell()) {
      host.dispatch({ type: "read-saved" });
      try {
        const status = await settings.readSavedStatus(state.core.credentialId);
        if (!current(generation)) return;
        host.dispatch({ type: "saved-status", status });
      } catch {
        if (!current(generation)) return;
        host.dispatch({ type: "saved-status-failed" });
      }
    }
    if (!current(generation)) return;
    const effects = host.dispatch({
      type: "ask",
      typed: typed !== undefined,
      secretTyped: host.form.secret() !== "",
      sudoTyped: host.form.sudo() !== "",
      keyChosen: settings.keyPath() !== "",
    });
    if (effects.some((effect) => effect.kind === "connect")) await connect();
  }

  async function connect(): Promise<void> {
    const svc = host.services();
    const core = state.core;
    if (host.locked() || state.moving || state.editing || core.authorizationMissing) return;
    if (isWaitingNetwork(core) && core.sessionId !== undefined) {
      invoke("ssh_retry_network", { id: core.sessionId }).catch(() => host.notice("sshConnectFailed"));
      return;
    }
    if (isRunning(core)) return;
    if (!isInsideShell()) {
      host.notice("nativeSshOnly");
      return;
    }
    const base = settings.base();
    const keyPath = settings.keyPath();
    if (base.authentication === "key" && keyPath === "") {
      host.openKeyChooser();
      return;
    }
    const details = settings.details();
    host.log(`${translate("sshConnecting")} · ${serverAddress(details)}`);
    const serverId = host.serverId;
    const request = buildConnectionRequest({
      tabId: tab.id,
      serverName: base.name,
      reconnecting: tab.recovery?.reconnecting === true,
      settings: details,
      keyPath,
      secret: host.form.secret(),
      sudo: host.form.sudo(),
      sudoPromptShowing: core.needsSudo,
      ...(core.sessionId !== undefined ? { previousSessionId: core.sessionId } : {}),
      ...(serverId !== undefined ? { serverId } : {}),
      ...(tab.codexOperationId !== undefined ? { codexOperationId: tab.codexOperationId } : {}),
      ...(tab.recovery?.directory !== undefined ? { recoveryDirectory: tab.recovery.directory } : {}),
      ...(tab.directory !== undefined ? { tabDirectory: tab.directory } : {}),
      // Only the server's own store: the secrets of its authorization travel under "authorizationId".
      ...(core.saved.usable && core.saved.atServer && core.credentialId !== undefined
        ? { credentialId: core.credentialId }
        : {}),
    });
    host.dispatch({ type: "connect" });
    const generation = state.core.generation;
    state.pendingRequest = request;
    const typedSecret = request.password !== "" || request.passphrase !== "" || request.sudoPassword !== "";
    // Typed secrets are kept only once the server has taken them: a typo must not replace a good one.
    const accepted =
      serverId !== undefined && base.authorizationId === undefined && host.form.remember() && typedSecret
        ? rememberOnceAccepted(serverId, details, request, generation)
        : undefined;
    const held = new HeldMessages((message) => {
      host.handleMessage(message, generation);
      accepted?.(message);
    });
    const channel = new Channel<SessionEvent>((message) => held.take(message));

    try {
      if (tab.connection) {
        tab.connection.sudoUseLoginPassword = request.sudoUseLoginPassword;
        base.sudoUseLoginPassword = request.sudoUseLoginPassword;
      }
      await host.ensureView(generation);
      if (!current(generation)) return;
      const view = state.view;
      view?.terminal.reset();
      view?.followVisible();
      state.acknowledged = 0;
      const id = await invoke("ssh_connect", { request, onEvent: channel });
      if (!current(generation)) {
        disconnectSession(id, undefined);
        return;
      }
      host.dispatch({ type: "session-opened", id });
      held.release();
    } catch (error) {
      announceCodexFailure(tab);
      if (!current(generation)) return;
      const failure = startFailureText(error, svc.wireGuardError);
      host.dispatch({
        type: "connect-failed",
        credentialUnavailable: error === REJECTIONS.credentialUnavailable,
        text: failure.text,
        ...(failure.detail !== undefined ? { detail: failure.detail } : {}),
      });
    } finally {
      wipeRequest(request);
      if (state.pendingRequest === request) delete state.pendingRequest;
    }
  }

  // Answers the session's messages until the attempt ends: on "connected" the secrets typed for
  // it are stored for the saved server; any other end drops them.
  function rememberOnceAccepted(
    serverId: string,
    details: ConnectionSettings,
    request: ConnectionRequest,
    generation: number,
  ): (message: SessionEvent) => void {
    let typed: { password: string; passphrase: string; sudoPassword: string } | undefined = {
      password: request.password,
      passphrase: request.passphrase,
      sudoPassword: request.sudoPassword,
    };
    const sudoUsesLoginPassword = request.sudoUseLoginPassword;
    const drop = (): void => {
      if (typed) typed.password = typed.passphrase = typed.sudoPassword = "";
      typed = undefined;
    };
    return (message) => {
      if (!current(generation) || message.type === "error" || message.type === "closed") drop();
      if (message.type !== "connected" || !typed) return;
      const secrets = typed;
      typed = undefined;
      detach((async () => {
        try {
          const stored = await host.services().rememberServerSecrets(serverId, details, secrets, sudoUsesLoginPassword);
          if (!stored || !current(generation)) return;
          const login = secrets.password !== "" || secrets.passphrase !== "";
          host.dispatch({ type: "secrets-remembered", serverId, login });
          settings.rememberSudoChoice(sudoUsesLoginPassword);
        } catch {
          if (current(generation)) host.notice("credentialError");
        } finally {
          secrets.password = secrets.passphrase = secrets.sudoPassword = "";
        }
      })(), "Unable to remember the server's secrets");
    };
  }

  async function answerHostKey(confirm: boolean): Promise<void> {
    const question = hostKeyQuestion(state.core);
    const id = state.core.sessionId;
    if (id === undefined || !question || trustPending(state.core) || state.moving) return;
    const decision = !confirm ? "reject" : question.previous ? "replace" : "trust";
    const generation = state.core.generation;
    host.dispatch({ type: "trust-asked" });
    try {
      await invoke("ssh_trust", { id, decision });
      if (current(generation)) host.dispatch({ type: "trust-answered" });
    } catch {
      if (current(generation)) {
        host.notice("sshTrustExpired");
        host.stop();
      }
    }
  }

  async function branchFrom(sourceId: string): Promise<void> {
    if (state.disposed || isRunning(state.core) || host.locked()) refuse(REJECTIONS.destinationTabUnavailable);
    host.dispatch({ type: "branch" });
    const generation = state.core.generation;
    const held = new HeldMessages((message) => host.handleMessage(message, generation));
    try {
      await host.ensureView(generation);
      const terminal = state.view?.terminal;
      const channel = new Channel<SessionEvent>((message) => held.take(message));
      const result = await invoke("ssh_duplicate", {
        id: sourceId,
        cols: terminal?.cols ?? 80,
        rows: terminal?.rows ?? 24,
        onEvent: channel,
      });
      if (!current(generation) || host.locked()) {
        disconnectSession(result.id, undefined);
        refuse(REJECTIONS.destinationTabClosed);
      }
      host.dispatch({ type: "session-opened", id: result.id });
      if (result.workingDirectory) tab.directory = result.workingDirectory;
      else delete tab.directory;
      host.tabs.setSessionActive(tab.id, true);
      held.release();
    } catch (error) {
      if (current(generation)) host.dispatch({ type: "branch-failed" });
      passOn(error);
    }
  }

  return {
    start,
    connect,
    answerHostKey,
    branchFrom,
    disconnect: (id, retainShare) => disconnectSession(id, { retainShare, tabId: tab.id }),
  };
}
