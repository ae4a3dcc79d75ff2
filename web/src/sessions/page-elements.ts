// The markup of one session page, built once; rendering only changes texts,
// states and where the prompts sit.
import type { LoginForm } from "./core/session-flow";

export interface StepElements {
  item: HTMLLIElement;
  marker: HTMLSpanElement;
  heading: HTMLHeadingElement;
  hint: HTMLParagraphElement;
}

export interface PageElements {
  page: HTMLElement;
  stage: HTMLDivElement;
  connection: HTMLDivElement;
  heading: HTMLHeadingElement;
  intro: HTMLParagraphElement;
  steps: HTMLOListElement;
  stepItems: StepElements[];
  lost: HTMLDivElement;
  lostHeading: HTMLHeadingElement;
  lostIntro: HTMLParagraphElement;
  lostActions: HTMLDivElement;
  lostEdit: HTMLButtonElement;
  lostRetry: HTMLButtonElement;
  terminal: HTMLDivElement;
  mount: HTMLDivElement;
  form: HTMLFormElement;
  keyButton: HTMLButtonElement;
  secretLabel: HTMLLabelElement;
  secretText: HTMLSpanElement;
  secret: HTMLInputElement;
  sudoLabel: HTMLLabelElement;
  sudoText: HTMLSpanElement;
  sudo: HTMLInputElement;
  sudoHint: HTMLParagraphElement;
  remember: HTMLLabelElement;
  rememberBox: HTMLInputElement;
  rememberText: HTMLSpanElement;
  formEdit: HTMLButtonElement;
  submit: HTMLButtonElement;
  verification: HTMLDivElement;
  verifyHeading: HTMLHeadingElement;
  verifyAddress: HTMLParagraphElement;
  verifyHint: HTMLParagraphElement;
  previousRecord: HTMLDivElement;
  previousLabel: HTMLSpanElement;
  previousCode: HTMLElement;
  offeredLabel: HTMLSpanElement;
  offeredCode: HTMLElement;
  verifyCancel: HTMLButtonElement;
  verifyConfirm: HTMLButtonElement;
  startupSummary: HTMLParagraphElement;
  notice: HTMLParagraphElement;
  recovery: HTMLDivElement;
  recoveryStatus: HTMLParagraphElement;
  recoveryCancel: HTMLButtonElement;
  log: HTMLElement;
  logText: HTMLPreElement;
}

function make<K extends keyof HTMLElementTagNameMap>(tag: K, className = ""): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  if (className) element.className = className;
  return element;
}

function button(className = "command-button"): HTMLButtonElement {
  const element = make("button", className);
  element.type = "button";
  return element;
}

function passwordField(id: string, maxLength?: number): HTMLInputElement {
  const input = make("input");
  input.type = "password";
  input.autocomplete = "off";
  input.id = id;
  if (maxLength !== undefined) input.maxLength = maxLength;
  return input;
}

function keyRecord(): { record: HTMLDivElement; label: HTMLSpanElement; code: HTMLElement } {
  const record = make("div", "session-key-record");
  const label = make("span", "session-key-caption");
  const code = make("code");
  record.append(label, code);
  return { record, label, code };
}

export function buildPageElements(tabId: string): PageElements {
  const page = make("section", "session-page");
  const stage = make("div", "session-stage");

  const connection = make("div", "session-connection");
  const heading = make("h1");
  const intro = make("p", "editor-intro");
  const steps = make("ol", "session-steps");
  steps.setAttribute("role", "list");
  const stepItems: StepElements[] = [];
  for (let index = 0; index < 5; index += 1) {
    const item = make("li", "session-step");
    const marker = make("span", "session-step-marker");
    marker.setAttribute("aria-hidden", "true");
    const body = make("div", "session-step-body");
    const stepHeading = make("h2", "session-step-title");
    const hint = make("p", "session-step-detail");
    body.append(stepHeading, hint);
    item.append(marker, body);
    steps.append(item);
    stepItems.push({ item, marker, heading: stepHeading, hint });
  }
  connection.append(heading, intro, steps);

  const lost = make("div", "session-connection session-lost");
  lost.hidden = true;
  const lostHeading = make("h1");
  const lostIntro = make("p", "editor-intro");
  const lostActions = make("div", "session-empty-actions session-lost-actions");
  const lostEdit = button();
  const lostRetry = button("command-button primary");
  lostActions.append(lostEdit, lostRetry);
  lost.append(lostHeading, lostIntro, lostActions);

  const terminal = make("div", "session-terminal");
  terminal.hidden = true;
  const mount = make("div", "session-terminal-mount");
  terminal.append(mount);
  stage.append(connection, lost, terminal);

  const form = make("form", "session-login");
  form.autocomplete = "off";
  const keyButton = button();
  const secretLabel = make("label");
  const secretText = make("span");
  const secret = passwordField(`session-secret-${tabId}`);
  secretLabel.htmlFor = secret.id;
  secretLabel.append(secretText);
  const sudoLabel = make("label");
  const sudoText = make("span");
  const sudo = passwordField(`session-sudo-${tabId}`, 4096);
  sudoLabel.htmlFor = sudo.id;
  sudoLabel.append(sudoText);
  const sudoHint = make("p", "editor-note");
  const remember = make("label", "session-remember");
  const rememberBox = make("input");
  rememberBox.type = "checkbox";
  rememberBox.checked = true;
  const rememberText = make("span");
  remember.append(rememberBox, rememberText);
  const actions = make("div", "session-empty-actions session-login-actions");
  const formEdit = button();
  const submit = make("button", "command-button primary");
  submit.type = "submit";
  actions.append(formEdit, submit);
  form.append(keyButton, secretLabel, secret, sudoLabel, sudo, sudoHint, remember, actions);

  const verification = make("div", "session-verification");
  verification.hidden = true;
  const verifyHeading = make("h3");
  const verifyAddress = make("p", "session-verify-address");
  const verifyHint = make("p");
  // The question is asked with Cancel focused: a screen reader announces it as an alert
  // dialog, named by the question and described by what to check.
  verification.setAttribute("role", "alertdialog");
  verifyHint.id = `session-verify-hint-${tabId}`;
  verification.setAttribute("aria-describedby", verifyHint.id);
  const previous = keyRecord();
  const offered = keyRecord();
  const verifyActions = make("div", "session-verification-actions");
  const verifyCancel = button();
  const verifyConfirm = button("command-button primary");
  verifyActions.append(verifyCancel, verifyConfirm);
  verification.append(verifyHeading, verifyAddress, verifyHint, previous.record, offered.record, verifyActions);

  const startupSummary = make("p", "editor-note session-startup-summary");
  startupSummary.hidden = true;
  const notice = make("p", "session-notice");
  notice.setAttribute("role", "alert");
  notice.hidden = true;

  stepItems[2]?.item.querySelector(".session-step-body")?.append(verification);
  stepItems[4]?.item.querySelector(".session-step-body")?.append(startupSummary);
  stepItems[0]?.item.querySelector(".session-step-body")?.append(form);

  const recovery = make("div", "session-recovery");
  recovery.hidden = true;
  const recoveryStatus = make("p");
  recoveryStatus.setAttribute("role", "status");
  const recoveryCancel = button();
  recovery.append(recoveryStatus, recoveryCancel);

  const log = make("section", "session-connection-log");
  log.id = `connection-log-${tabId}`;
  log.setAttribute("role", "region");
  log.hidden = true;
  const logText = make("pre");
  logText.tabIndex = 0;
  log.append(logText);

  page.append(stage, log);
  return {
    page,
    stage,
    connection,
    heading,
    intro,
    steps,
    stepItems,
    lost,
    lostHeading,
    lostIntro,
    lostActions,
    lostEdit,
    lostRetry,
    terminal,
    mount,
    form,
    keyButton,
    secretLabel,
    secretText,
    secret,
    sudoLabel,
    sudoText,
    sudo,
    sudoHint,
    remember,
    rememberBox,
    rememberText,
    formEdit,
    submit,
    verification,
    verifyHeading,
    verifyAddress,
    verifyHint,
    previousRecord: previous.record,
    previousLabel: previous.label,
    previousCode: previous.code,
    offeredLabel: offered.label,
    offeredCode: offered.code,
    verifyCancel,
    verifyConfirm,
    startupSummary,
    notice,
    recovery,
    recoveryStatus,
    recoveryCancel,
    log,
    logText,
  };
}

// The login form as the session's steps read and fill it.
export function loginFormOf(elements: PageElements): LoginForm {
  return {
    fill(secret, sudo, remember) {
      elements.secret.value = secret;
      elements.sudo.value = sudo;
      if (remember !== undefined) elements.rememberBox.checked = remember;
    },
    secret: () => elements.secret.value,
    sudo: () => elements.sudo.value,
    remember: () => elements.rememberBox.checked,
  };
}
