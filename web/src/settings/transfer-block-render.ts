// Draws one transfer block from its state: texts, the preview and its mode, the message
// line, and the controls a running action blocks.
import { translate, type TranslationKey } from "../i18n";
import { enhanceSelects } from "../widgets/custom-select";
import type { BlockElements } from "./transfer-block-elements";
import type { Mode, TransferOptions } from "./transfer-types";

export interface BlockState<T> {
  preview: T | undefined;
  busy: boolean;
  shown: { key: TranslationKey; error: boolean } | undefined;
  mode: Mode;
}

export function renderBlock<T>(elements: BlockElements, options: TransferOptions<T>, state: BlockState<T>, hasDraft: boolean): void {
  const { messages } = options;
  const { preview, busy, shown, mode } = state;
  const { section, title, hint, importButton, exportButton, exampleButton, pasteSummary, textArea, checkButton } = elements;
  const { previewGroup, summary, noticeLine, modeLabel, modeList, modeHint, cancelButton, confirmButton, message } = elements;
  title.textContent = translate(messages.title);
  hint.textContent = translate(messages.hint);
  importButton.textContent = translate("importCommands");
  exportButton.textContent = translate("exportCommands");
  exampleButton.textContent = translate("commandJsonExample");
  pasteSummary.textContent = translate("pasteCommandJson");
  checkButton.textContent = translate("validateCommandJson");
  modeLabel.textContent = translate("commandImportMode");
  modeList.options[0].textContent = translate("commandImportAppend");
  modeList.options[1].textContent = translate("commandImportReplace");
  modeList.value = mode;
  modeLabel.hidden = modeList.hidden = options.replaceOnly === true;
  modeHint.textContent = translate(mode === "replace" ? messages.replaceHint : messages.appendHint);
  modeHint.classList.toggle("command-replace-warning", mode === "replace");
  cancelButton.textContent = translate("cancelCommand");
  confirmButton.textContent = translate(messages.confirm);
  for (const labelled of Array.from(section.querySelectorAll<HTMLElement>("[data-transfer-label]"))) {
    labelled.textContent = translate(labelled.getAttribute("data-transfer-label") as TranslationKey);
  }
  previewGroup.hidden = preview === undefined;
  if (preview !== undefined) {
    summary.textContent = translate(messages.preview, options.counts(preview));
    const extra = options.notice?.(preview);
    noticeLine.textContent = extra ?? "";
    noticeLine.hidden = !extra;
  }
  message.hidden = shown === undefined;
  message.textContent = shown ? translate(shown.key) : "";
  message.classList.toggle("settings-error", shown?.error === true);
  message.setAttribute("role", shown?.error ? "alert" : "status");
  for (const control of [importButton, exportButton, exampleButton, checkButton, cancelButton, confirmButton]) {
    control.disabled = busy;
  }
  modeList.disabled = busy;
  textArea.disabled = busy;
  section.setAttribute("data-update-draft", String(hasDraft));
  enhanceSelects(section);
}
