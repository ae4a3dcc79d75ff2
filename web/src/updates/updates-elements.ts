// The Updates section's markup and the title bar's update button with its progress ring.
import type { TranslationKey } from "../i18n";
import { makeElement } from "../widgets/elements";

const SVG = "http://www.w3.org/2000/svg";

export interface UpdatesElements {
  section: HTMLElement;
  versionLine: HTMLParagraphElement;
  statusLine: HTMLParagraphElement;
  progress: HTMLProgressElement;
  check: HTMLButtonElement;
  download: HTMLButtonElement;
  install: HTMLButtonElement;
  hint: HTMLParagraphElement;
  errorLine: HTMLParagraphElement;
  titleBar: HTMLButtonElement | null;
  ring: SVGSVGElement;
  outline: SVGRectElement;
}

function button(id: string, key: TranslationKey, primary: boolean): HTMLButtonElement {
  const element = makeElement("button", primary ? "command-button primary" : "command-button");
  element.type = "button";
  element.id = id;
  element.dataset.updateText = key;
  return element;
}

export function buildUpdatesElements(section: HTMLElement): UpdatesElements {
  const title = makeElement("h1");
  title.dataset.updateText = "updatesTitle";
  const versionLine = makeElement("p", "settings-hint");
  versionLine.id = "updates-version";
  const statusLine = makeElement("p");
  statusLine.id = "updates-status";
  statusLine.setAttribute("role", "status");
  statusLine.setAttribute("aria-live", "polite");
  const progress = makeElement("progress");
  progress.id = "updates-progress";
  progress.hidden = true;
  const actions = makeElement("div", "command-transfer-actions");
  const check = button("updates-check", "updatesCheck", false);
  const download = button("updates-download", "updatesDownload", true);
  const install = button("updates-install", "updatesInstall", true);
  download.hidden = true;
  install.hidden = true;
  actions.append(check, download, install);
  const hint = makeElement("p", "settings-hint");
  hint.id = "updates-install-hint";
  hint.dataset.updateText = "updatesInstallHint";
  hint.hidden = true;
  const errorLine = makeElement("p", "settings-error");
  errorLine.id = "updates-error";
  errorLine.setAttribute("role", "alert");
  errorLine.hidden = true;
  section.replaceChildren(title, versionLine, statusLine, progress, actions, hint, errorLine);

  const titleBar = document.getElementById("update-available") as HTMLButtonElement | null;
  const ring = document.createElementNS(SVG, "svg");
  ring.setAttribute("class", "update-button-progress");
  ring.setAttribute("viewBox", "0 0 28 28");
  ring.setAttribute("aria-hidden", "true");
  const outline = document.createElementNS(SVG, "rect");
  for (const [name, value] of Object.entries({ x: "1", y: "1", width: "26", height: "26", rx: "7", pathLength: "100" }))
    outline.setAttribute(name, value);
  ring.append(outline);
  titleBar?.append(ring);
  return { section, versionLine, statusLine, progress, check, download, install, hint, errorLine, titleBar, ring, outline };
}
