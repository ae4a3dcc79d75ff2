// The markup of the lock screen.
import { makeElement } from "../widgets/elements";

export interface LockScreenView {
  dialog: HTMLDialogElement;
  toolbarButton: HTMLButtonElement;
  form: HTMLFormElement;
  symbol: HTMLElement;
  heading: HTMLHeadingElement;
  hint: HTMLParagraphElement;
  label: HTMLLabelElement;
  input: HTMLInputElement;
  error: HTMLParagraphElement;
  submit: HTMLButtonElement;
  biometric: HTMLButtonElement;
  recovery: HTMLElement;
  retry: HTMLButtonElement;
  folder: HTMLButtonElement;
  close: HTMLButtonElement;
}

function button(className: string, type: "button" | "submit" = "button"): HTMLButtonElement {
  const element = makeElement("button", className);
  element.type = type;
  return element;
}

export function buildLockScreen(): LockScreenView {
  const dialog = makeElement("dialog", "security-lock-screen");
  dialog.hidden = true;
  dialog.setAttribute("role", "dialog");
  dialog.setAttribute("aria-modal", "true");
  dialog.setAttribute("aria-labelledby", "security-lock-title");

  const toolbar = makeElement("div", "security-lock-toolbar");
  toolbar.setAttribute("data-drag-region", "");
  const controlsSpace = makeElement("div", "native-controls-space");
  controlsSpace.setAttribute("aria-hidden", "true");
  const toolbarButton = button("toolbar-button security-focus-unlock");
  toolbar.append(controlsSpace, toolbarButton);

  const center = makeElement("div", "security-lock-center");
  const form = makeElement("form", "security-unlock-form");
  form.autocomplete = "off";
  const symbol = makeElement("div", "security-lock-symbol");
  const heading = makeElement("h1");
  heading.id = "security-lock-title";
  const hint = makeElement("p", "settings-hint security-lock-hint");
  const label = makeElement("label");
  label.htmlFor = "security-unlock-password";
  const input = makeElement("input");
  input.id = "security-unlock-password";
  input.type = "password";
  input.autocomplete = "off";
  input.maxLength = 4096;
  input.required = true;
  const error = makeElement("p", "settings-error security-lock-error");
  error.setAttribute("role", "alert");
  error.hidden = true;
  const submit = button("command-button primary security-unlock-submit", "submit");
  const biometric = button("command-button security-unlock-biometric");
  biometric.hidden = true;
  const recovery = makeElement("div", "security-recovery-actions");
  recovery.hidden = true;
  const retry = button("command-button primary security-vault-retry");
  const folder = button("command-button security-vault-folder");
  const close = button("command-button security-vault-close");
  close.hidden = true;
  recovery.append(retry, folder, close);
  form.append(symbol, heading, hint, label, input, error, submit, biometric, recovery);
  center.append(form);
  dialog.append(toolbar, center);
  document.body.append(dialog);
  return {
    dialog,
    toolbarButton,
    form,
    symbol,
    heading,
    hint,
    label,
    input,
    error,
    submit,
    biometric,
    recovery,
    retry,
    folder,
    close,
  };
}
