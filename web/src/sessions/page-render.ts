// Renders a session page from its state: the connection steps, the prompts,
// the host-key question and the lost or ended view.
import { translate } from "../i18n";
import { serverAddress, type ConnectionSettings } from "../library";
import type { PageElements } from "./page-elements";
import type { HostKeyQuestion } from "./core/session-events";
import {
  hostKeyQuestion,
  isConnected,
  isRunning,
  isWaitingNetwork,
  trustPending,
  type SessionState,
} from "./core/session-state";
import { stepTexts } from "./core/session-steps";
import type { PageState } from "./page-state";
import type { SessionSettings } from "./session-settings";
import type { TabRecord } from "../tabs/core/tab-record";
import { countdownSeconds } from "./recovery";

export interface RenderContext {
  settings: ConnectionSettings;
  displayName: string;
  keyPath: string;
  hasSavedServer: boolean;
  reconnecting: boolean;
  recoveryDirectory?: string;
  // When the scheduled reconnection starts (milliseconds since the epoch), 0 when none is.
  recoveryDeadline: number;
  now: number;
  locked: boolean;
}

// What the drawing needs to know besides the page's state.
export function renderContextOf(
  tab: TabRecord,
  settings: SessionSettings,
  displayName: string,
  hasSavedServer: boolean,
  recoveryDeadline: number,
  locked: boolean,
): RenderContext {
  const context: RenderContext = {
    settings: settings.details(),
    displayName,
    keyPath: settings.keyPath(),
    hasSavedServer,
    reconnecting: tab.recovery?.reconnecting === true,
    recoveryDeadline,
    now: Date.now(),
    locked,
  };
  if (tab.recovery?.directory !== undefined) context.recoveryDirectory = tab.recovery.directory;
  return context;
}

// The page's state as the drawing reads it: the phase spelled out as flags.
interface PageView extends SessionState {
  running: boolean;
  connected: boolean;
  waitingNetwork: boolean;
  hostKey?: HostKeyQuestion;
  trustPending: boolean;
  editing: boolean;
  moving: boolean;
}

function pageView(state: PageState): PageView {
  const core = state.core;
  const view: PageView = {
    ...core,
    running: isRunning(core),
    connected: isConnected(core),
    waitingNetwork: isWaitingNetwork(core),
    trustPending: trustPending(core),
    editing: state.editing,
    moving: state.moving,
  };
  const question = hostKeyQuestion(core);
  if (question) view.hostKey = question;
  return view;
}

function stepBody(elements: PageElements, step: number): Element | null {
  return elements.stepItems[step]?.item.querySelector(".session-step-body") ?? null;
}

function loginFormVisible(state: PageView): boolean {
  if (state.running && !state.waitingNetwork) return false;
  if (state.connected) return false;
  const asking = state.needsSecret || state.needsSudo || state.needsKey;
  if (state.everConnected && !asking && !state.authorizationMissing) return false;
  return true;
}

function renderSteps(elements: PageElements, state: PageView, context: RenderContext): void {
  const texts = stepTexts(context.settings.wireguardProfileId !== undefined);
  elements.stepItems.forEach((step, index) => {
    const current = index === state.step;
    let stateName = "pending";
    if (index < state.step) stateName = "done";
    else if (current) {
      if (state.failed) stateName = "failed";
      else if (state.running && !state.waitingNetwork && !state.hostKey) stateName = "active";
      else stateName = "waiting";
    }
    step.item.dataset.state = stateName;
    if (current) step.item.setAttribute("aria-current", "step");
    else step.item.removeAttribute("aria-current");
    step.marker.textContent = index < state.step ? "✓" : current && state.failed ? "!" : String(index + 1);
    const text = texts[index];
    if (!text) return;
    let heading = text.heading;
    if (index === 1 && state.waitingNetwork) heading = "sshWaitingForNetwork";
    else if (index < state.step && text.done) heading = text.done;
    step.heading.textContent = translate(heading);
    let hint = translate(text.hint);
    if (index === 1 && state.networkHelp && state.running) {
      hint = translate(state.waitingNetwork ? "sshNetworkWaitingHint" : "sshNetworkAccessHint");
    }
    if (state.needsSecret) hint = translate("sshCredentialsNeeded");
    step.hint.textContent = hint;
    // A failed step's reason is in the notice below it; the hint would say it twice.
    step.hint.hidden = !current || state.hostKey !== undefined || state.failed;
  });
  elements.steps.setAttribute("aria-label", translate("sshConnectionProgress"));
  elements.steps.setAttribute("aria-busy", String(state.running && !state.waitingNetwork && !state.hostKey));
  elements.steps.hidden = state.everConnected;
}

function renderForm(elements: PageElements, state: PageView, context: RenderContext): boolean {
  const key = context.settings.authentication === "key";
  const visible = loginFormVisible(state);
  elements.form.hidden = !visible;
  elements.secretText.textContent = translate(key ? "sshPassphrase" : "sshPassword");
  elements.secret.placeholder = translate(key ? "sshPassphrasePlaceholder" : "sshPasswordPlaceholder");
  elements.secret.required = !key && state.needsSecret;
  elements.secretLabel.hidden = elements.secret.hidden = !state.needsSecret;
  elements.sudoText.textContent = translate("sshSudoPassword");
  elements.sudo.placeholder = translate("sshPasswordPlaceholder");
  elements.sudoHint.textContent = translate("sshSudoHint");
  elements.sudoLabel.hidden = elements.sudo.hidden = elements.sudoHint.hidden = !state.needsSudo;

  const hasAuthorization = context.settings.authorizationId !== undefined;
  elements.keyButton.hidden = !(key && (state.needsSecret || state.needsKey));
  const keyName = context.keyPath.split("/").pop() ?? "";
  elements.keyButton.textContent = hasAuthorization ? translate("editAuthorization") : keyName || translate("chooseSshKey");
  elements.keyButton.title = context.keyPath;

  elements.rememberText.textContent = translate("rememberLoginPassword");
  elements.remember.hidden = hasAuthorization || !context.hasSavedServer || !(state.needsSecret || state.needsSudo);
  elements.rememberBox.disabled = state.running;

  let submitKey: "sshCheckNetwork" | "sshRetryConnection" | "connectServer" = "connectServer";
  if (state.waitingNetwork) submitKey = "sshCheckNetwork";
  else if (state.failed || state.step > 0) submitKey = "sshRetryConnection";
  elements.submit.textContent = translate(submitKey);
  elements.submit.disabled = state.editing || state.authorizationMissing || (state.running && !state.waitingNetwork);

  elements.formEdit.textContent = translate("editConnectionSettings");
  elements.formEdit.hidden = !(state.failed || state.everConnected) || state.hostKey !== undefined;
  elements.formEdit.disabled = state.editing || state.moving || context.locked;
  elements.secret.disabled = elements.sudo.disabled = elements.keyButton.disabled = state.running;
  return visible;
}

function renderHostKey(elements: PageElements, state: PageView): void {
  const question = state.hostKey;
  elements.verification.hidden = !question;
  if (!question) return;
  const changed = question.previous !== null;
  elements.verification.classList.toggle("key-changed", changed);
  elements.verifyHeading.textContent = translate(changed ? "serverKeyChanged" : "verifyServer");
  elements.verification.setAttribute("aria-label", elements.verifyHeading.textContent);
  elements.verifyHeading.hidden = !changed;
  const host = question.host.includes(":") ? `[${question.host}]` : question.host;
  elements.verifyAddress.textContent = `${host}:${question.port}`;
  elements.verifyHint.textContent = translate(changed ? "serverKeyChangedHint" : "verifyServerHint");
  elements.previousRecord.hidden = !changed;
  if (question.previous) {
    elements.previousLabel.textContent = `${translate("previousServerKey")} · ${question.previous.algorithm}`;
    elements.previousCode.textContent = question.previous.fingerprint;
  }
  elements.offeredLabel.textContent = `${translate(changed ? "newServerKey" : "serverHostKey")} · ${question.algorithm}`;
  elements.offeredCode.textContent = question.fingerprint;
  elements.verifyCancel.textContent = translate("cancelCommand");
  elements.verifyConfirm.textContent = translate(changed ? "replaceKeyAndConnect" : "trustAndConnect");
  elements.verifyCancel.disabled = elements.verifyConfirm.disabled = state.trustPending;
}

function renderLost(elements: PageElements, state: PageView, context: RenderContext, formVisible: boolean): void {
  elements.lost.hidden = !(state.everConnected && !state.connected);
  const lostTitle = context.reconnecting || state.failed;
  elements.lostHeading.textContent = translate(lostTitle ? "sshConnectionLostTitle" : "sshSessionEndedTitle");
  let intro: Parameters<typeof translate>[0] = state.failed ? "sshConnectionInterruptedHint" : "sshSessionEndedHint";
  if (context.reconnecting) intro = state.recoveryNeedsAction ? "sshRecoveryNeedsAction" : "sshRecoveryWaiting";
  elements.lostIntro.textContent = translate(intro);
  elements.lostActions.hidden = formVisible || state.hostKey !== undefined;
  elements.lostEdit.textContent = translate("editConnectionSettings");
  elements.lostEdit.disabled = state.editing || state.moving || context.locked;
  elements.lostRetry.textContent = translate("sshRetryConnection");
  elements.lostRetry.hidden =
    state.needsSecret || state.needsSudo || state.needsKey || state.authorizationMissing || state.hostKey !== undefined;
  elements.lostRetry.disabled = state.editing || state.running || context.locked;
}

function renderRecovery(elements: PageElements, state: PageView, context: RenderContext): void {
  elements.recovery.hidden = !context.reconnecting || state.connected || state.recoveryNeedsAction;
  elements.recoveryStatus.textContent =
    context.recoveryDeadline !== 0
      ? translate("sshReconnectCountdown", { seconds: countdownSeconds(context.recoveryDeadline, context.now) })
      : translate("sshReconnecting");
  elements.recoveryCancel.textContent = translate("cancelCommand");
  const home = state.everConnected ? elements.lost : elements.connection;
  if (elements.recovery.parentElement !== home) home.append(elements.recovery);
}

function placePrompts(elements: PageElements, state: PageView): void {
  if (state.everConnected) {
    elements.lost.append(elements.form, elements.verification);
    return;
  }
  const verifyHome = stepBody(elements, 2);
  if (verifyHome && elements.verification.parentElement !== verifyHome) verifyHome.append(elements.verification);
  const current = stepBody(elements, state.step);
  if (current && !elements.form.hidden && current.lastElementChild !== elements.form) current.append(elements.form);
}

// Where the notice line goes depends on what the page shows.
export function placeNotice(elements: PageElements, state: SessionState): void {
  const notice = elements.notice;
  if (isConnected(state)) elements.stage.prepend(notice);
  else if (state.everConnected) elements.lost.append(notice);
  else stepBody(elements, state.step)?.append(notice);
}

export function renderPage(elements: PageElements, page: PageState, context: RenderContext): void {
  const state = pageView(page);
  elements.heading.textContent = context.displayName;
  const directory = context.reconnecting ? context.recoveryDirectory : context.settings.workingDirectory;
  elements.intro.textContent = serverAddress(context.settings) + (directory ? ` · ${directory}` : "");
  elements.connection.hidden = state.connected || state.everConnected;
  renderSteps(elements, state, context);
  const formVisible = renderForm(elements, state, context);
  renderHostKey(elements, state);
  renderLost(elements, state, context, formVisible);
  renderRecovery(elements, state, context);

  const parts: string[] = [];
  if (context.settings.elevateToRoot) parts.push(translate("serverElevateToRoot"));
  if (context.settings.startupCommand && !context.reconnecting) parts.push(context.settings.startupCommand);
  elements.startupSummary.textContent = parts.join(" → ");
  elements.startupSummary.hidden = parts.length === 0;
  placePrompts(elements, state);
}
