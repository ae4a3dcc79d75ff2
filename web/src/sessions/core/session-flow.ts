// What a session page asks of the back end: opening a session, retrying a network
// wait, answering the host-key question, branching a live session into the tab and
// ending a session. Each step reports to the state machine; an answer that arrives
// after its attempt ended (the page stopped, closed or started again) is dropped,
// and a session it opened is disconnected.
import { translate } from "../../i18n/core/translate";
import { serverAddress } from "../../library/core/record-operations";
import type { ConnectionSettings } from "../../library/core/records";
import { REJECTIONS, passOn, refuse } from "../../platform/commands";
import type { TypedSecrets } from "../../tabs/core/typed-secrets";
import type { TabRecord } from "../../tabs/core/tab-record";
import { rememberOnceAccepted, type AcceptedSecretsHost } from "./accepted-secrets";
import { attemptRequest, wipeRequest, type ConnectionRequest } from "./connection-request";
import { HeldMessages, type SessionEvent } from "./session-events";
import type { SessionEffect, SessionInput } from "./session-machine";
import type { SessionSettings } from "./session-settings";
import { hostKeyQuestion, isRunning, isWaitingNetwork, trustPending, type SessionState } from "./session-state";
import { startFailureText } from "./session-texts";

export type TrustDecision = "reject" | "trust" | "replace";

// The back end's session calls. `onEvent` hears the session's messages.
export interface SessionBackend {
  insideShell(): boolean;
  connect(request: ConnectionRequest, onEvent: (message: SessionEvent) => void): Promise<string>;
  retryNetwork(id: string): Promise<unknown>;
  trust(id: string, decision: TrustDecision): Promise<unknown>;
  duplicate(
    id: string,
    size: { cols: number; rows: number },
    onEvent: (message: SessionEvent) => void,
  ): Promise<{ id: string; workingDirectory?: string | null }>;
  disconnect(id: string, options?: { retainShare: boolean; tabId: string }): Promise<unknown>;
}

// The login form's fields as the page holds them.
export interface LoginForm {
  fill(secret: string, sudo: string, remember?: boolean): void;
  secret(): string;
  sudo(): string;
  remember(): boolean;
}

// The part of the page's state the steps read and write.
export interface FlowState {
  // Replaced by each transition; read afresh after any await.
  core: SessionState;
  disposed: boolean;
  moving: boolean;
  editing: boolean;
  pendingRequest?: ConnectionRequest;
}

// What the steps use of the session services.
export interface FlowServices {
  // Stores typed secrets for a saved server; false when it no longer has these settings.
  rememberServerSecrets(
    serverId: string,
    settings: ConnectionSettings,
    secrets: Pick<ConnectionRequest, "password" | "passphrase" | "sudoPassword">,
    sudoUsesLoginPassword: boolean,
  ): Promise<boolean>;
  wireGuardError: (code: string) => string;
}

export type FlowNotice = "sshConnectFailed" | "nativeSshOnly" | "sshTrustExpired" | "credentialError";

export interface SessionFlowHost {
  tab: TabRecord;
  serverId: string | undefined;
  state: FlowState;
  form: LoginForm;
  backend: SessionBackend;
  settings: SessionSettings;
  // Runs the transition and its effects at once; returns the effects.
  dispatch(input: SessionInput): SessionEffect[];
  locked(): boolean;
  services(): FlowServices;
  ensureView(generation: number): Promise<void>;
  // A fresh terminal for a new attempt.
  resetView(): void;
  terminalSize(): { cols: number; rows: number } | undefined;
  handleMessage(message: SessionEvent, generation: number): void;
  setSessionActive(active: boolean): void;
  // Tells the agent's pending operation that the tab could not connect.
  codexFailed(): void;
  notice(key: FlowNotice): void;
  log(text: string): void;
  openKeyChooser(): void;
  endRecovery(): void;
  stop(): void;
  // Starts a task nobody waits for; a failure is reported with `failure`.
  detach(task: Promise<unknown>, failure: string): void;
}

export interface SessionFlow {
  start(secrets?: TypedSecrets, recovery?: boolean): Promise<void>;
  connect(): Promise<void>;
  answerHostKey(confirm: boolean): Promise<void>;
  branchFrom(sourceId: string): Promise<void>;
  disconnect(id: string, retainShare: boolean): void;
}

const DEFAULT_SIZE = { cols: 80, rows: 24 };

export function trustDecision(confirm: boolean, replacing: boolean): TrustDecision {
  if (!confirm) return "reject";
  return replacing ? "replace" : "trust";
}

export function createSessionFlow(host: SessionFlowHost): SessionFlow {
  const { tab, state, settings, backend } = host;
  const current = (generation: number): boolean => !state.disposed && generation === state.core.generation;
  const disconnect = (id: string, options?: { retainShare: boolean; tabId: string }): void =>
    void backend.disconnect(id, options).catch(() => undefined);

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

    if ((state.core.credentialId !== undefined || settings.base().authorizationId !== undefined) && backend.insideShell()) {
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

  function acceptedSecretsHost(generation: number): AcceptedSecretsHost {
    return {
      store: (serverId, details, secrets, sudo) => host.services().rememberServerSecrets(serverId, details, secrets, sudo),
      current: () => current(generation),
      stored(serverId, login, sudoUsesLoginPassword) {
        host.dispatch({ type: "secrets-remembered", serverId, login });
        settings.rememberSudoChoice(sudoUsesLoginPassword);
      },
      failed: () => host.notice("credentialError"),
      detach: (task, failure) => host.detach(task, failure),
    };
  }

  async function connect(): Promise<void> {
    const svc = host.services();
    const core = state.core;
    if (host.locked() || state.moving || state.editing || core.authorizationMissing) return;
    if (isWaitingNetwork(core) && core.sessionId !== undefined) {
      backend.retryNetwork(core.sessionId).catch(() => host.notice("sshConnectFailed"));
      return;
    }
    if (isRunning(core)) return;
    if (!backend.insideShell()) {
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
    const request = attemptRequest(
      { tab, core: state.core, serverName: base.name, serverId, secret: host.form.secret(), sudo: host.form.sudo() },
      details,
      keyPath,
    );
    host.dispatch({ type: "connect" });
    const generation = state.core.generation;
    state.pendingRequest = request;
    const typedSecret = request.password !== "" || request.passphrase !== "" || request.sudoPassword !== "";
    const accepted =
      serverId !== undefined && base.authorizationId === undefined && host.form.remember() && typedSecret
        ? rememberOnceAccepted(acceptedSecretsHost(generation), serverId, details, request)
        : undefined;
    const held = new HeldMessages((message) => {
      host.handleMessage(message, generation);
      accepted?.(message);
    });

    try {
      if (tab.connection) {
        tab.connection.sudoUseLoginPassword = request.sudoUseLoginPassword;
        base.sudoUseLoginPassword = request.sudoUseLoginPassword;
      }
      // The view is taken (or made) while the back end connects: neither waits for the
      // other, and the session's messages stay held until both are done.
      const viewing = host.ensureView(generation).then(() => {
        if (current(generation)) host.resetView();
      });
      const opening = backend.connect(request, (message) => held.take(message));
      opening.catch(() => undefined);
      try {
        await viewing;
      } catch (error) {
        opening.then(disconnect, () => undefined);
        throw error;
      }
      const id = await opening;
      if (!current(generation)) {
        disconnect(id);
        return;
      }
      host.dispatch({ type: "session-opened", id });
      held.release();
    } catch (error) {
      host.codexFailed();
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

  async function answerHostKey(confirm: boolean): Promise<void> {
    const question = hostKeyQuestion(state.core);
    const id = state.core.sessionId;
    if (id === undefined || !question || trustPending(state.core) || state.moving) return;
    const generation = state.core.generation;
    host.dispatch({ type: "trust-asked" });
    try {
      await backend.trust(id, trustDecision(confirm, question.previous !== null));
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
      const size = host.terminalSize() ?? DEFAULT_SIZE;
      const result = await backend.duplicate(sourceId, size, (message) => held.take(message));
      if (!current(generation) || host.locked()) {
        disconnect(result.id);
        refuse(REJECTIONS.destinationTabClosed);
      }
      host.dispatch({ type: "session-opened", id: result.id });
      if (result.workingDirectory) tab.directory = result.workingDirectory;
      else delete tab.directory;
      host.setSessionActive(true);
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
    disconnect: (id, retainShare) => disconnect(id, { retainShare, tabId: tab.id }),
  };
}
