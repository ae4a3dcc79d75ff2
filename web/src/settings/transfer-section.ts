// The "Backup & restore" section of the settings: one transfer block per kind of file
// (protected backup, interface settings, server library, command library), chosen in one
// list, each importing from the open dialog or pasted text, previewing, then applying, and
// exporting through the save dialog. The "Automatic copies" block sits under the heading.
import { createAutomaticCopiesStatus } from "../backup/automatic-copies";
import { onLanguageChange, translate, type PlaceholderValues, type TranslationKey } from "../i18n";
import { invoke, isInsideShell } from "../platform";
import {
  applyPreferences,
  captureBackupData,
  parseBackupData,
  parsePreferencesFile,
  readPreferences,
  serializePreferencesFile,
  type BackupData,
  type PreferencesRecord,
} from "../preferences";
import { isLocked, onSecurityChange } from "../security";
import { readAuthorizations, resolveAuthorization } from "../authorizations/authorization-store";
import { exampleServerFile, importServers, parseServerFile, readServers, serializeServerFile } from "../servers";
import { withAllStorageLocks } from "../storage";
import type { ServerLibrary } from "../library/core/records";
import { detach } from "../support/detach";
import { confirmAction } from "../widgets/confirm-dialog";
import { enhanceSelects } from "../widgets/custom-select";
import { makeElement } from "../widgets/elements";
import { defaultLayout } from "../layout/core/layout-record";
import { REJECTIONS, refuse } from "../platform/commands";

export type TransferKind = "backup" | "preferences" | "servers" | "commands";
type Mode = "append" | "replace";

interface Messages {
  title: TranslationKey;
  hint: TranslationKey;
  preview: TranslationKey;
  appendHint: TranslationKey;
  replaceHint: TranslationKey;
  confirm: TranslationKey;
  success: TranslationKey;
  invalid: TranslationKey;
  storage: TranslationKey;
}

export interface TransferOptions<T> {
  kind: TransferKind;
  protected?: boolean;
  replaceOnly?: boolean;
  read(): T;
  serialize(data: T): string;
  parse(text: string): T;
  example?: string;
  apply(data: T, mode: Mode): Promise<boolean | void>;
  counts(data: T): PlaceholderValues;
  notice?(data: T): string | undefined;
  importFile?(): Promise<T | null>;
  exportFile?(): Promise<boolean>;
  cancel?(): void;
  error?(error: unknown): TranslationKey | undefined;
  messages: Messages;
}

// What the section needs of the command library, whose file format is the commands
// sidebar's; without it the commands kind shows the library-file actions only for
// files the page can read.
export interface CommandTransfer {
  read: () => unknown;
  serialize: (library: unknown) => string;
  parse: (text: string) => unknown;
  example: string;
  apply(library: unknown, mode: Mode): Promise<void>;
  counts(library: unknown): { folders: number; commands: number };
}

export interface TransferSectionOptions {
  // The settings page element: its "settings-tab-closed" event ends every preview.
  settingsPage?: HTMLElement;
  // Whether every open tab is the Settings tab (checked before a restore).
  onlySettingsOpen?(): boolean;
  commands?: CommandTransfer;
}

// A server file carries each bound server with its authorization's user name, method and
// key path, so it connects the same way elsewhere; a server whose authorization is gone,
// or every server when the authorizations cannot be read, goes out as stored.
export function exportedServers(): ServerLibrary {
  const library = readServers();
  let authorizations;
  try {
    authorizations = new Map(readAuthorizations().authorizations.map((entry) => [entry.id, entry]));
  } catch {
    return library;
  }
  const servers = library.servers.map((server) => {
    try {
      return resolveAuthorization(server, authorizations);
    } catch {
      return server;
    }
  });
  return { ...library, servers };
}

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

export function backupError(error: unknown): TranslationKey | undefined {
  switch (error) {
    case REJECTIONS.backupPasswordOrDamage:
      return "backupPasswordError";
    case REJECTIONS.vaultPasswordInvalid:
      return "backupPasswordLength";
    case REJECTIONS.backupPasswordNeeded:
      return "backupPasswordNeeded";
    case REJECTIONS.updateCloseWork:
      return "backupCloseWork";
    case REJECTIONS.backupExpired:
      return "backupExpired";
    default:
      return undefined;
  }
}

interface Block {
  element: HTMLElement;
  closeTab(): void;
  render(): void;
  hasDraft(): boolean;
}

function button(className: string, id: string): HTMLButtonElement {
  const made = makeElement("button", className);
  made.type = "button";
  made.id = id;
  return made;
}

export function createTransferBlock<T>(container: HTMLElement, options: TransferOptions<T>): Block {
  const { kind, messages } = options;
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

  let preview: T | undefined;
  let busy = false;
  let shown: { key: TranslationKey; error: boolean } | undefined;
  let generation = 0;
  let mode: Mode = options.replaceOnly ? "replace" : "append";

  const render = (): void => {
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
    section.setAttribute("data-update-draft", String(hasDraft()));
    enhanceSelects(section);
  };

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

interface BackupPreview {
  token: string;
  document: BackupData;
}

function countServers(library: ServerLibrary): PlaceholderValues {
  return { folders: library.folders.length, servers: library.servers.length };
}

function startupCount(library: ServerLibrary): number {
  return library.servers.filter(
    (server) => (server.startupCommand ?? "").trim() !== "" || server.elevateToRoot === true,
  ).length;
}

// Builds the section into `container`; answers the clean-up.
export function mountTransferSection(container: HTMLElement, options: TransferSectionOptions = {}): () => void {
  container.replaceChildren();
  const heading = makeElement("h1");
  heading.setAttribute("data-transfer-label", "transferTitle");
  const row = makeElement("div", "settings-row");
  const kindLabel = makeElement("label");
  kindLabel.setAttribute("data-transfer-label", "transferContents");
  const kindList = makeElement("select");
  kindList.id = "transfer-kind";
  kindLabel.htmlFor = kindList.id;
  const kindKeys: Record<TransferKind, TranslationKey> = {
    backup: "transferAll",
    preferences: "transferPreferences",
    servers: "serverTransferTitle",
    commands: "commandSettings",
  };
  const kinds: TransferKind[] = options.commands
    ? ["backup", "preferences", "servers", "commands"]
    : ["backup", "preferences", "servers"];
  for (const kind of kinds) {
    const option = makeElement("option");
    option.value = kind;
    option.setAttribute("data-transfer-label", kindKeys[kind]);
    kindList.append(option);
  }
  row.append(kindLabel, kindList);
  const passwordGroup = makeElement("div", "backup-password");
  const passwordLabel = makeElement("label");
  passwordLabel.setAttribute("data-transfer-label", "backupPassword");
  const password = makeElement("input");
  password.type = "password";
  password.id = "backup-password";
  password.autocomplete = "off";
  password.maxLength = 4096;
  passwordLabel.htmlFor = password.id;
  const passwordHint = makeElement("p", "settings-hint");
  passwordHint.id = "backup-password-hint";
  passwordHint.setAttribute("data-transfer-label", "backupPasswordHint");
  passwordGroup.append(passwordLabel, password, passwordHint);
  container.append(heading, row, passwordGroup);
  const stopCopies = createAutomaticCopiesStatus(container);

  const holders = new Map<TransferKind, HTMLElement>();
  for (const kind of kinds) {
    const holder = makeElement("div", "transfer-choice");
    holder.id = `transfer-${kind}`;
    container.append(holder);
    holders.set(kind, holder);
  }

  const takePassword = (): string => {
    const value = password.value;
    password.value = "";
    return value;
  };
  const cancelBackup = (): void => void invoke("backup_cancel").catch(() => undefined);

  const blocks: Block[] = [];
  blocks.push(
    createTransferBlock<BackupPreview>(holders.get("backup")!, {
      kind: "backup",
      protected: true,
      replaceOnly: true,
      read: () => {
        refuse(REJECTIONS.nativeOnly);
      },
      serialize: () => "",
      parse: () => {
        refuse(REJECTIONS.invalidBackup);
      },
      counts: (data) => ({
        servers: data.document.servers.servers.length,
        commands: data.document.commands.commands.length,
        authorizations: data.document.authorizations.authorizations.length,
      }),
      importFile: async () => {
        // A backup opens only with its password: ask for it before the file is chosen.
        if (password.value === "") {
          password.focus();
          refuse(REJECTIONS.backupPasswordNeeded);
        }
        await invoke("backup_cancel").catch(() => undefined);
        const opened = await invoke("backup_preview", { password: takePassword() });
        if (opened === null) return null;
        try {
          return { token: opened.token, document: parseBackupData(opened.metadata) };
        } catch (error) {
          cancelBackup();
          throw error;
        }
      },
      exportFile: async () => {
        if (!isInsideShell()) refuse(REJECTIONS.nativeOnly);
        const secret = takePassword();
        if (secret.length < 8) refuse(REJECTIONS.vaultPasswordInvalid);
        return withAllStorageLocks(async () => {
          const document = captureBackupData();
          await invoke("credential_migrate", { ids: document.servers.servers.map((server) => server.id) });
          return invoke("backup_export", { metadata: JSON.stringify(document), password: secret });
        });
      },
      cancel: cancelBackup,
      error: backupError,
      apply: async (data) => {
        const quiet = (): boolean =>
          !isLocked() &&
          (options.onlySettingsOpen?.() ?? true) &&
          blocks.slice(1).every((block) => !block.hasDraft()) &&
          Array.from(container.ownerDocument.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>(
            "input[type=password], textarea",
          )).every((field) => field.value === "");
        if (!quiet()) refuse(REJECTIONS.updateCloseWork);
        if (!(await confirmAction("backupRestore", "backupRestoreConfirm", "backupRestore"))) return false;
        if (!quiet()) refuse(REJECTIONS.updateCloseWork);
        const app = document.getElementById("app");
        if (app) app.inert = true;
        try {
          await invoke("backup_restore", { token: data.token });
        } finally {
          if (app) app.inert = isLocked();
        }
      },
      messages: {
        title: "transferAll",
        hint: "backupHint",
        preview: "backupPreview",
        appendHint: "backupReplaceHint",
        replaceHint: "backupReplaceHint",
        confirm: "backupRestore",
        success: "transferSuccess",
        invalid: "invalidBackup",
        storage: "backupError",
      },
    }),
  );
  blocks.push(
    createTransferBlock<PreferencesRecord>(holders.get("preferences")!, {
      kind: "preferences",
      replaceOnly: true,
      read: readPreferences,
      serialize: serializePreferencesFile,
      parse: parsePreferencesFile,
      example: serializePreferencesFile({
        language: "system",
        terminal: { font: "source-code-pro", fontSize: 14 },
        layout: defaultLayout(),
      }),
      apply: (data) => applyPreferences(data),
      counts: () => ({}),
      messages: {
        title: "transferPreferences",
        hint: "preferencesTransferHint",
        preview: "preferencesImportPreview",
        appendHint: "preferencesImportHint",
        replaceHint: "preferencesImportHint",
        confirm: "transferApply",
        success: "transferSuccess",
        invalid: "invalidBackup",
        storage: "preferenceError",
      },
    }),
  );
  blocks.push(
    createTransferBlock<ServerLibrary>(holders.get("servers")!, {
      kind: "servers",
      read: exportedServers,
      serialize: serializeServerFile,
      parse: (text) => parseServerFile(text),
      example: exampleServerFile,
      apply: async (data, mode) => {
        await importServers(data, mode);
      },
      counts: countServers,
      notice: (data) => {
        const count = startupCount(data);
        return count > 0 ? translate("serverImportStartupHint", { count }) : undefined;
      },
      messages: {
        title: "serverTransferTitle",
        hint: "serverTransferHint",
        preview: "serverImportPreview",
        appendHint: "serverImportAppendHint",
        replaceHint: "serverImportReplaceHint",
        confirm: "confirmServerImport",
        success: "serverImportSuccess",
        invalid: "invalidServerFile",
        storage: "serverStorageError",
      },
    }),
  );
  const commands = options.commands;
  if (commands) {
    blocks.push(
      createTransferBlock<unknown>(holders.get("commands")!, {
        kind: "commands",
        read: commands.read,
        serialize: commands.serialize,
        parse: commands.parse,
        example: commands.example,
        apply: (data, mode) => commands.apply(data, mode),
        counts: (data) => commands.counts(data),
        messages: {
          title: "commandTransferTitle",
          hint: "commandTransferHint",
          preview: "commandImportPreview",
          appendHint: "commandImportAppendHint",
          replaceHint: "commandImportReplaceHint",
          confirm: "confirmCommandImport",
          success: "commandImportSuccess",
          invalid: "invalidCommandFile",
          storage: "commandStorageError",
        },
      }),
    );
  }

  let chosen: TransferKind = "backup";
  const render = (): void => {
    for (const labelled of Array.from(container.querySelectorAll<HTMLElement>(":scope > [data-transfer-label], .settings-row [data-transfer-label], .backup-password [data-transfer-label]"))) {
      labelled.textContent = translate(labelled.getAttribute("data-transfer-label") as TranslationKey);
    }
    kindList.value = chosen;
    for (const [kind, holder] of holders) holder.hidden = kind !== chosen;
    passwordGroup.hidden = chosen !== "backup";
    for (const block of blocks) block.render();
    enhanceSelects(container);
  };
  kindList.addEventListener("change", () => {
    chosen = (kindList.value as TransferKind) ?? "backup";
    password.value = "";
    render();
  });
  const closeTab = (): void => {
    for (const block of blocks) block.closeTab();
    password.value = "";
    chosen = "backup";
    render();
  };
  options.settingsPage?.addEventListener("settings-tab-closed", closeTab);
  let wasLocked = isLocked();
  onSecurityChange(() => {
    const locked = isLocked();
    if (locked && !wasLocked) {
      password.value = "";
      cancelBackup();
    }
    wasLocked = locked;
  });
  const stopLanguage = onLanguageChange(render);
  render();

  return () => {
    options.settingsPage?.removeEventListener("settings-tab-closed", closeTab);
    stopLanguage();
    stopCopies();
    container.replaceChildren();
  };
}
