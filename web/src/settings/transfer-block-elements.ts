// The markup of one transfer block: its import and export buttons, the pasted text, the
// preview with its mode and the message line.
import { makeElement } from "../widgets/elements";
import type { TransferOptions } from "./transfer-types";

export interface BlockElements {
  section: HTMLElement;
  title: HTMLHeadingElement;
  hint: HTMLParagraphElement;
  importButton: HTMLButtonElement;
  exportButton: HTMLButtonElement;
  exampleButton: HTMLButtonElement;
  pasteSummary: HTMLElement;
  textArea: HTMLTextAreaElement;
  checkButton: HTMLButtonElement;
  previewGroup: HTMLDivElement;
  summary: HTMLParagraphElement;
  noticeLine: HTMLParagraphElement;
  modeLabel: HTMLLabelElement;
  modeList: HTMLSelectElement;
  modeHint: HTMLParagraphElement;
  cancelButton: HTMLButtonElement;
  confirmButton: HTMLButtonElement;
  message: HTMLParagraphElement;
}

function button(className: string, id: string): HTMLButtonElement {
  const made = makeElement("button", className);
  made.type = "button";
  made.id = id;
  return made;
}

export function buildBlockElements<T>(container: HTMLElement, options: TransferOptions<T>): BlockElements {
  const { kind } = options;
  const id = (suffix: string): string => `${kind}-${suffix}`;
  const section = makeElement("section", "command-transfer");
  const title = makeElement("h1");
  title.id = `settings-${kind}-title`;
  container.setAttribute("aria-labelledby", title.id);
  const hint = makeElement("p", "settings-hint");
  const actions = makeElement("div", "command-transfer-actions");
  const importButton = button("command-button", id("import-file"));
  const exportButton = button("command-button", id("export-file"));
  actions.append(importButton, exportButton);
  const exampleButton = button("command-button command-example-button", id("file-example"));
  const paste = makeElement("details", "command-paste");
  const pasteSummary = makeElement("summary");
  const textArea = makeElement("textarea");
  textArea.id = id("json-input");
  textArea.spellcheck = false;
  textArea.rows = 5;
  const checkButton = button("command-button", id("check-json"));
  paste.append(pasteSummary, textArea, checkButton);
  const previewGroup = makeElement("div", "command-import-preview");
  previewGroup.hidden = true;
  const summary = makeElement("p", "settings-hint");
  summary.id = id("import-summary");
  summary.setAttribute("role", "status");
  const noticeLine = makeElement("p", "settings-hint");
  noticeLine.id = id("import-notice");
  const modeLabel = makeElement("label");
  const modeList = makeElement("select");
  modeList.id = id("import-mode");
  modeLabel.htmlFor = modeList.id;
  for (const value of ["append", "replace"] as const) {
    const option = makeElement("option");
    option.value = value;
    modeList.append(option);
  }
  const modeHint = makeElement("p", "settings-hint");
  modeHint.id = id("import-hint");
  const previewActions = makeElement("div", "command-transfer-actions");
  const cancelButton = button("command-button", id("cancel-import"));
  const confirmButton = button("command-button primary", id("confirm-import"));
  previewActions.append(cancelButton, confirmButton);
  previewGroup.append(summary, noticeLine, modeLabel, modeList, modeHint, previewActions);
  const message = makeElement("p", "settings-hint");
  message.id = id("transfer-message");
  message.setAttribute("role", "status");
  message.hidden = true;
  section.append(title, hint, actions, exampleButton, paste, previewGroup, message);
  if (options.protected) {
    exampleButton.hidden = true;
    paste.hidden = true;
    const limits = makeElement("details", "command-paste");
    const limitsSummary = makeElement("summary");
    const limitsText = makeElement("p", "settings-hint");
    limits.append(limitsSummary, hint, limitsText);
    section.append(limits);
    limitsSummary.setAttribute("data-transfer-label", "backupLimitsTitle");
    limitsText.setAttribute("data-transfer-label", "backupLimits");
  }
  container.append(section);
  return {
    section,
    title,
    hint,
    importButton,
    exportButton,
    exampleButton,
    pasteSummary,
    textArea,
    checkButton,
    previewGroup,
    summary,
    noticeLine,
    modeLabel,
    modeList,
    modeHint,
    cancelButton,
    confirmButton,
    message,
  };
}
