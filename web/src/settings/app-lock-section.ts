// The App lock section: set, change or remove the master password, biometric
// unlock, and locking now. Every change is one back-end command that answers
// the new security state; the section renders from that state.
import { onLanguageChange, translate, type TranslationKey } from "../i18n";
import { isInsideShell } from "../platform";
import {
  callSecurityCommand,
  isLocked,
  onSecurityChange,
  securityErrorText,
  securityState,
  type SecurityStatus,
} from "../security";
import { detach } from "../support/detach";
import { LOCKED } from "../support/events";
import { makeElement } from "../widgets/elements";
import { returnFocus } from "../widgets/focus-return";

const PASSWORD_MAX = 4096;
export const MASTER_PASSWORD_MIN = 8;

// What the form refuses before anything is sent, or undefined.
export function newPasswordProblem(next: string, repeated: string): TranslationKey | undefined {
  if (next !== repeated) return "masterPasswordMismatch";
  if ([...next].length < MASTER_PASSWORD_MIN) return "masterPasswordLength";
  return undefined;
}

// Without a master password the sentence says where the opening key lies: the desktop's
// keyring, or a file beside the vault when no keyring answered at the first start.
function modeHint(state: SecurityStatus): TranslationKey {
  if (state.protected) return "securityProtectedHint";
  return state.keyStore === "file" ? "securityFileKeyHint" : "securityAutomaticHint";
}

function passwordInput(id: string): HTMLInputElement {
  const input = makeElement("input");
  input.type = "password";
  input.id = id;
  input.autocomplete = "off";
  input.maxLength = PASSWORD_MAX;
  return input;
}

export function initializeAppLockSettings(section: HTMLElement): () => void {
  const texts: Array<[HTMLElement, () => TranslationKey]> = [];
  const keyed = <T extends HTMLElement>(element: T, key: TranslationKey | (() => TranslationKey)): T => {
    texts.push([element, typeof key === "function" ? key : () => key]);
    return element;
  };
  const labelFor = (input: HTMLInputElement, key: TranslationKey): HTMLLabelElement => {
    const label = keyed(makeElement("label"), key);
    label.htmlFor = input.id;
    return label;
  };

  const heading = keyed(makeElement("h1"), "securitySettings");
  const mode = keyed(makeElement("p", "settings-hint security-mode"), () => modeHint(securityState()));
  const form = makeElement("form", "security-settings-form");
  form.autocomplete = "off";
  const currentGroup = makeElement("div", "security-current");
  const current = passwordInput("security-current-password");
  currentGroup.append(labelFor(current, "currentMasterPassword"), current);
  const next = passwordInput("security-new-password");
  next.required = true;
  const repeat = passwordInput("security-confirm-password");
  repeat.required = true;
  const hint = keyed(makeElement("p", "settings-hint"), "masterPasswordHint");
  const actions = makeElement("div", "security-password-actions");
  const submit = keyed(makeElement("button", "command-button primary security-save"), () =>
    securityState().protected ? "changeMasterPassword" : "setMasterPassword",
  );
  submit.type = "submit";
  const remove = keyed(makeElement("button", "command-button security-remove"), "removeMasterPassword");
  remove.type = "button";
  const lockNow = keyed(makeElement("button", "command-button security-lock-now"), "lockApplication");
  lockNow.type = "button";
  actions.append(submit, remove, lockNow);
  const biometric = makeElement("div", "security-biometric");
  const biometricLabel = makeElement("label", "editor-checkbox");
  const biometricBox = makeElement("input");
  biometricBox.type = "checkbox";
  biometricLabel.append(biometricBox, keyed(makeElement("span"), "enableBiometric"));
  const biometricHint = keyed(makeElement("p", "settings-hint security-biometric-hint"), () => {
    const state = securityState();
    if (!state.biometricAvailable) return "biometricUnavailable";
    return state.protected ? "biometricStorageHint" : "biometricNeedsPassword";
  });
  biometric.append(biometricLabel, biometricHint);
  const error = makeElement("p", "settings-error security-settings-error");
  error.setAttribute("role", "alert");
  error.hidden = true;
  const success = makeElement("p", "settings-hint security-settings-success");
  success.setAttribute("role", "status");
  success.hidden = true;
  form.append(
    currentGroup,
    labelFor(next, "newMasterPassword"),
    next,
    labelFor(repeat, "confirmMasterPassword"),
    repeat,
    hint,
    actions,
    biometric,
    error,
    success,
  );
  section.append(heading, mode, form);

  let busy = false;
  // The control that had the focus when a command started: disabling it while the command
  // runs (and while the application is locked) drops the focus, which it gets back after.
  let focusOwner: Element | null = null;
  const restoreFocus = (): void => {
    if (busy || isLocked() || !focusOwner) return;
    const owner = focusOwner;
    focusOwner = null;
    returnFocus(owner);
  };

  function render(): void {
    const state = securityState();
    for (const [element, key] of texts) element.textContent = translate(key());
    // Not yet known (no answer from the back end, or a vault that did not open): no claim.
    mode.hidden = !state.protected && state.keyStore === null;
    currentGroup.hidden = !state.protected;
    current.required = state.protected;
    remove.hidden = !state.protected;
    lockNow.hidden = !state.protected;
    biometricBox.checked = state.biometricEnabled;
    const off = busy || isLocked() || !isInsideShell();
    for (const control of [current, next, repeat, submit, remove, lockNow, biometricBox]) control.disabled = off;
    if (!state.protected || (!state.biometricAvailable && !state.biometricEnabled)) biometricBox.disabled = true;
  }

  const showMessage = (line: HTMLElement, text: string): void => {
    line.textContent = text;
    line.hidden = false;
  };

  const hideMessages = (): void => {
    error.hidden = success.hidden = true;
    error.textContent = success.textContent = "";
  };

  const clearInputs = (): void => {
    current.value = next.value = repeat.value = "";
  };

  // Whether the command succeeded; a request while another runs is ignored (false).
  async function send(call: () => Promise<unknown>): Promise<boolean> {
    if (busy) return false;
    busy = true;
    focusOwner = section.contains(document.activeElement) ? document.activeElement : null;
    hideMessages();
    render();
    try {
      await call();
      clearInputs();
      showMessage(success, translate("securitySaved"));
      return true;
    } catch (failure) {
      showMessage(error, securityErrorText(failure));
      return false;
    } finally {
      current.value = "";
      busy = false;
      render();
      restoreFocus();
    }
  }

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    if (busy) return;
    if (!form.reportValidity()) return;
    const problem = newPasswordProblem(next.value, repeat.value);
    if (problem) {
      hideMessages();
      showMessage(error, translate(problem));
      return;
    }
    detach(
      send(() => callSecurityCommand("security_set_password", { current: current.value, password: next.value })),
      "Unable to change the app lock",
    );
  });
  remove.addEventListener("click", () => {
    if (busy || !current.reportValidity()) return;
    detach(
      send(() => callSecurityCommand("security_set_password", { current: current.value, password: null })),
      "Unable to change the app lock",
    );
  });
  biometricBox.addEventListener("change", () => {
    const requested = biometricBox.checked;
    biometricBox.checked = securityState().biometricEnabled;
    if (busy || !current.reportValidity()) return;
    detach(
      send(() => callSecurityCommand("security_set_biometrics", { current: current.value, enabled: requested })),
      "Unable to change the app lock",
    );
  });
  lockNow.addEventListener("click", () => {
    if (busy || !securityState().protected) return;
    // A lock that worked needs no line; one that failed keeps its error in view.
    detach(
      send(() => callSecurityCommand("security_lock")).then((locked) => {
        if (locked) hideMessages();
      }),
      "Unable to lock the application",
    );
  });

  const reset = (): void => {
    clearInputs();
    hideMessages();
  };
  window.addEventListener(LOCKED, reset);
  const page = section.closest("#settings-page") ?? document.getElementById("settings-page");
  page?.addEventListener("settings-tab-closed", reset);
  onSecurityChange(() => {
    render();
    // After the lock screen's own handling of the same change, which may move the focus.
    queueMicrotask(restoreFocus);
  });
  const unsubscribeLanguage = onLanguageChange(render);
  render();
  return () => {
    window.removeEventListener(LOCKED, reset);
    page?.removeEventListener("settings-tab-closed", reset);
    unsubscribeLanguage();
  };
}
