// Small element builders shared by the regions of the page.
import type { TranslationKey } from "../i18n";
import { libraryIconMarkup, type LibraryIconName } from "./core/icons";

export function makeElement<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className = "",
  text?: string,
): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

export function makeButton(
  translate: (key: TranslationKey) => string,
  key: TranslationKey,
  onClick: (event: MouseEvent) => void,
  icon?: LibraryIconName,
): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  const label = translate(key);
  if (icon) {
    button.className = "toolbar-button command-icon";
    button.title = label;
    button.setAttribute("aria-label", label);
    button.innerHTML = libraryIconMarkup(icon);
  } else {
    button.className = "command-button";
    button.textContent = label;
  }
  button.addEventListener("click", onClick);
  return button;
}
