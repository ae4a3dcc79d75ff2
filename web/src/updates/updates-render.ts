// Draws the Updates section and the title bar's button from the update state.
import { translate, type TranslationKey } from "../i18n";
import { sectionView, titleButton, type SectionState } from "./core/update-state";
import type { UpdatesElements } from "./updates-elements";

// Answers whether a check is under way.
export function renderUpdates(elements: UpdatesElements, state: SectionState): boolean {
  const { section, check, download, install, hint, versionLine, statusLine, progress, errorLine } = elements;
  for (const element of section.querySelectorAll<HTMLElement>("[data-update-text]"))
    element.textContent = translate(element.dataset.updateText as TranslationKey);
  const view = sectionView(state);
  if (view.checking) {
    check.classList.add("is-checking");
    check.setAttribute("aria-busy", "true");
    check.textContent = translate("updatesChecking");
  } else {
    check.classList.remove("is-checking");
    check.removeAttribute("aria-busy");
  }
  check.disabled = view.checkDisabled;
  download.hidden = !view.downloadShown;
  download.disabled = view.downloadDisabled;
  install.hidden = !view.installShown;
  hint.hidden = !view.installShown;
  install.disabled = view.installDisabled;
  versionLine.textContent = view.versionLine === undefined ? "" : translate("updatesVersion", { version: view.versionLine });
  statusLine.hidden = view.status === undefined;
  statusLine.textContent = view.status ? translate(view.status.key, view.status.values) : "";
  progress.hidden = view.progress === "hidden";
  if (typeof view.progress === "object") {
    progress.max = view.progress.max;
    progress.value = view.progress.value;
  } else progress.removeAttribute("value");
  errorLine.hidden = view.errorLine === undefined;
  errorLine.textContent = view.errorLine ? translate(view.errorLine) : "";
  renderTitleButton(elements, state);
  return view.checking;
}

function renderTitleButton({ titleBar, ring, outline }: UpdatesElements, state: SectionState): void {
  if (!titleBar) return;
  const badge = titleButton(state);
  titleBar.hidden = badge.hidden;
  const text = badge.text ? translate(badge.text.key, badge.text.values) : "";
  titleBar.dataset.tooltip = text;
  titleBar.setAttribute("aria-label", text);
  titleBar.removeAttribute("title");
  titleBar.disabled = badge.disabled;
  if (badge.busy) titleBar.setAttribute("aria-busy", "true");
  else titleBar.removeAttribute("aria-busy");
  ring.style.display = badge.ring === "hidden" ? "none" : "";
  ring.classList.toggle("indeterminate", badge.ring === "indeterminate");
  outline.setAttribute("stroke-dasharray", typeof badge.ring === "number" ? `${badge.ring} 100` : "25 75");
}
