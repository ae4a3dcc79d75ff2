// One block of the transfer section: importing a kind of file from the open dialog or
// pasted text, previewing it, then applying it, and exporting it through the save dialog.
import { invoke, isInsideShell } from "../platform";
import { detach } from "../support/detach";
import type { TranslationKey } from "../i18n";
import { REJECTIONS } from "../platform/commands";
import { buildBlockElements } from "./transfer-block-elements";
import { renderBlock } from "./transfer-block-render";
import type { Block, Messages, Mode, TransferOptions } from "./transfer-types";

const FILE_LIMIT_ERRORS = new Set<string>([REJECTIONS.libraryFileTooLarge, REJECTIONS.commandFileTooLarge, REJECTIONS.serverFileTooLarge]);

export function errorMessage(error: unknown, messages: Messages): TranslationKey {
  if (typeof error === "string") {
    if (FILE_LIMIT_ERRORS.has(error)) return "commandFileTooLarge";
    if (error === REJECTIONS.libraryFileReadFailed) return "commandFileReadError";
    if (error === REJECTIONS.libraryFileWriteFailed) return "commandFileWriteError";
    if (error === REJECTIONS.invalidLibraryFile) return messages.invalid;
  }
  return messages.storage;
}

export function createTransferBlock<T>(container: HTMLElement, options: TransferOptions<T>): Block {
  const { kind, messages } = options;
  const elements = buildBlockElements(container, options);
  const { section, importButton, exportButton, exampleButton, textArea, checkButton, modeList, cancelButton, confirmButton } = elements;
  let preview: T | undefined;
  let busy = false;
  let shown: { key: TranslationKey; error: boolean } | undefined;
  let generation = 0;
  let mode: Mode = options.replaceOnly ? "replace" : "append";

  const render = (): void => renderBlock(elements, options, { preview, busy, shown, mode }, hasDraft());

  const hasDraft = (): boolean => preview !== undefined || busy || textArea.value !== "";

  const fail = (error: unknown): void => {
    shown = { key: options.error?.(error) ?? errorMessage(error, messages), error: true };
  };

  const run = async (action: () => Promise<void>): Promise<void> => {
    if (busy) return;
    const started = generation;
    busy = true;
    render();
    try {
      await action();
    } catch (error) {
      if (generation === started) fail(error);
    } finally {
      busy = false;
      render();
    }
  };

  const parseText = (text: string): void => {
    try {
      preview = options.parse(text);
      mode = options.replaceOnly ? "replace" : "append";
      shown = undefined;
    } catch (error) {
      preview = undefined;
      shown = { key: FILE_LIMIT_ERRORS.has(String(error)) ? "commandFileTooLarge" : messages.invalid, error: true };
    }
  };

  importButton.addEventListener("click", () =>
    detach(run(async () => {
      if (!isInsideShell()) {
        shown = { key: "commandFileNativeOnly", error: true };
        return;
      }
      preview = undefined;
      shown = undefined;
      const started = generation;
      if (options.importFile) {
        const data = await options.importFile();
        if (generation !== started) {
          options.cancel?.();
          return;
        }
        if (data !== null) {
          preview = data;
          mode = "replace";
        }
        return;
      }
      const text = await invoke("import_library_file");
      if (generation === started && text !== null) parseText(text);
    }), "Unable to import the file"),
  );

  const exportText = async (text: string): Promise<void> => {
    const saved = await invoke("export_library_file", { kind: kind as "commands" | "servers" | "preferences", contents: text });
    if (saved) shown = { key: "commandExportSuccess", error: false };
  };

  exportButton.addEventListener("click", () =>
    detach(run(async () => {
      if (!isInsideShell()) {
        shown = { key: "commandFileNativeOnly", error: true };
        return;
      }
      if (options.exportFile) {
        if (await options.exportFile()) shown = { key: "commandExportSuccess", error: false };
        return;
      }
      await exportText(options.serialize(options.read()));
    }), "Unable to export the file"),
  );

  exampleButton.addEventListener("click", () =>
    detach(run(async () => {
      if (!isInsideShell()) {
        shown = { key: "commandFileNativeOnly", error: true };
        return;
      }
      await exportText(options.example ?? "");
    }), "Unable to write the example file"),
  );

  checkButton.addEventListener("click", () => {
    if (busy) return;
    parseText(textArea.value);
    render();
  });
  textArea.addEventListener("input", () => {
    preview = undefined;
    shown = undefined;
    render();
  });
  modeList.addEventListener("change", () => {
    mode = modeList.value === "replace" ? "replace" : "append";
    render();
  });
  cancelButton.addEventListener("click", () => {
    options.cancel?.();
    preview = undefined;
    shown = undefined;
    render();
  });
  confirmButton.addEventListener("click", () =>
    detach(run(async () => {
      if (preview === undefined) return;
      const started = generation;
      // An earlier refusal no longer holds once the user tries again.
      shown = undefined;
      render();
      const applied = await options.apply(preview, options.replaceOnly ? "replace" : mode);
      if (applied === false || generation !== started) return;
      preview = undefined;
      textArea.value = "";
      shown = { key: messages.success, error: false };
    }), "Unable to apply the import"),
  );

  render();
  return {
    element: section,
    render,
    hasDraft,
    closeTab: () => {
      options.cancel?.();
      generation += 1;
      preview = undefined;
      textArea.value = "";
      shown = undefined;
      render();
    },
  };
}
