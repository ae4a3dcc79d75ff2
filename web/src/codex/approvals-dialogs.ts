// The two consent dialogs of the agent's requests: a connection ("deny", "once",
// "always") and sharing all open connections ("deny", "view", "control"). Any close other
// than a button, Escape and the abort signal included, answers "deny".
import { onLanguageChange, translate, type TranslationKey } from "../i18n";
import { makeElement } from "../widgets/elements";

export type ConnectAnswer = "deny" | "once" | "always";
export type ShareAnswer = "deny" | "view" | "control";

interface Choice<A extends string> {
  answer: A;
  key: TranslationKey;
  primary?: boolean;
}

function consent<A extends string>(
  idPrefix: string,
  heading: () => string,
  fillBody: (body: HTMLElement) => void,
  choices: Choice<A>[],
  signal: AbortSignal,
): Promise<A | "deny"> {
  if (signal.aborted) return Promise.resolve("deny");
  const dialog = makeElement("dialog", "command-dialog command-confirmation");
  const title = makeElement("h1");
  title.id = `${idPrefix}${crypto.randomUUID()}`;
  dialog.setAttribute("aria-labelledby", title.id);
  const body = makeElement("div", "command-dialog-body");
  const actions = makeElement("div", "command-dialog-actions");
  const buttons = choices.map((choice) => {
    const button = makeElement("button", choice.primary ? "command-button primary" : "command-button");
    button.type = "button";
    button.dataset.answer = choice.answer;
    actions.append(button);
    return button;
  });
  dialog.append(title, body, actions);
  const render = (): void => {
    title.textContent = heading();
    body.replaceChildren();
    fillBody(body);
    buttons.forEach((button, index) => (button.textContent = translate(choices[index].key)));
  };
  render();
  const unsubscribe = onLanguageChange(render);
  let answer: A | "deny" = "deny";
  buttons.forEach((button, index) =>
    button.addEventListener("click", () => {
      answer = choices[index].answer;
      dialog.close();
    }),
  );
  const abort = (): void => dialog.close();
  signal.addEventListener("abort", abort, { once: true });
  return new Promise((resolve) => {
    dialog.addEventListener(
      "close",
      () => {
        signal.removeEventListener("abort", abort);
        unsubscribe();
        dialog.remove();
        resolve(answer);
      },
      { once: true },
    );
    document.body.append(dialog);
    dialog.showModal();
    buttons[0].focus();
  });
}

export function askConnection(title: string, address: string, signal: AbortSignal): Promise<ConnectAnswer> {
  return consent<ConnectAnswer>(
    "codex-consent-",
    () => translate("codexRequestTitle"),
    (body) => {
      const where = makeElement("p", "settings-hint");
      where.textContent = [title, address].filter((part) => part !== "").join(" · ");
      const hint = makeElement("p", "command-delete-prompt");
      hint.textContent = translate("codexRequestHint");
      body.append(where, hint);
    },
    [
      { answer: "deny", key: "codexRequestDeny" },
      { answer: "once", key: "codexRequestOnce", primary: true },
      { answer: "always", key: "codexRequestAlways" },
    ],
    signal,
  );
}

export function askShareAll(titles: readonly string[], signal: AbortSignal): Promise<ShareAnswer> {
  return consent<ShareAnswer>(
    "codex-share-",
    () => translate("codexShareAllTitle", { count: String(titles.length) }),
    (body) => {
      const hint = makeElement("p", "settings-hint");
      hint.textContent = translate("codexShareAllHint");
      const list = makeElement("ul");
      for (const title of titles) {
        const item = makeElement("li");
        item.textContent = title === "" ? translate("terminal") : title;
        list.append(item);
      }
      body.append(hint, list);
    },
    [
      { answer: "deny", key: "codexRequestDeny" },
      { answer: "view", key: "codexView" },
      { answer: "control", key: "codexControl" },
    ],
    signal,
  );
}
