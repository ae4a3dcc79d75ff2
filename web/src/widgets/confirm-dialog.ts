// The modal confirmation dialog: resolves true only when its confirming button closed it.
import { onLanguageChange, translate, type TranslationKey } from "../i18n";
import { makeElement } from "./elements";
import { showModalFrom } from "./focus-return";

export function confirmAction(
  titleKey: TranslationKey,
  promptKey: TranslationKey,
  confirmKey: TranslationKey,
): Promise<boolean> {
  const dialog = makeElement("dialog", "command-dialog command-confirmation");
  const heading = makeElement("h1");
  heading.id = `confirm-${crypto.randomUUID()}`;
  dialog.setAttribute("aria-labelledby", heading.id);
  const body = makeElement("div", "command-dialog-body");
  const prompt = makeElement("p", "command-delete-prompt");
  prompt.id = `${heading.id}-prompt`;
  dialog.setAttribute("aria-describedby", prompt.id);
  body.append(prompt);
  const actions = makeElement("div", "command-dialog-actions");
  const cancel = makeElement("button", "command-button");
  cancel.type = "button";
  const confirm = makeElement("button", "command-button primary");
  confirm.type = "button";
  actions.append(cancel, confirm);
  dialog.append(heading, body, actions);

  const render = (): void => {
    heading.textContent = translate(titleKey);
    prompt.textContent = translate(promptKey);
    cancel.textContent = translate("cancelCommand");
    confirm.textContent = translate(confirmKey);
  };
  render();
  const unsubscribe = onLanguageChange(render);

  let confirmed = false;
  cancel.addEventListener("click", () => dialog.close());
  confirm.addEventListener("click", () => {
    confirmed = true;
    dialog.close();
  });

  return new Promise((resolve) => {
    dialog.addEventListener(
      "close",
      () => {
        unsubscribe();
        dialog.remove();
        resolve(confirmed);
      },
      { once: true },
    );
    document.body.append(dialog);
    showModalFrom(dialog);
    cancel.focus();
  });
}
