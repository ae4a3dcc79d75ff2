// The kinds of file the transfer section moves: the protected backup, the interface
// settings, the server library and the command library, each as its block's options.
import { translate, type PlaceholderValues, type TranslationKey } from "../i18n";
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
import { isLocked } from "../security";
import { readAuthorizations, resolveAuthorization } from "../authorizations/authorization-store";
import { exampleServerFile, importServers, parseServerFile, readServers, serializeServerFile } from "../servers";
import { withAllStorageLocks } from "../storage";
import type { ServerLibrary } from "../library/core/records";
import { confirmAction } from "../widgets/confirm-dialog";
import { defaultLayout } from "../layout/core/layout-record";
import { REJECTIONS, refuse } from "../platform/commands";
import type { Mode, TransferOptions } from "./transfer-types";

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

export const cancelBackup = (): void => void invoke("backup_cancel").catch(() => undefined);

export interface BackupHost {
  password: HTMLInputElement;
  // Answers the typed password and clears its field.
  takePassword(): string;
  // Whether every open tab is the Settings tab.
  onlySettingsOpen(): boolean;
  // No other block holds a draft.
  othersQuiet(): boolean;
  page: HTMLElement;
}

export function backupTransfer(host: BackupHost): TransferOptions<BackupPreview> {
  return {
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
      if (host.password.value === "") {
        host.password.focus();
        refuse(REJECTIONS.backupPasswordNeeded);
      }
      await invoke("backup_cancel").catch(() => undefined);
      const opened = await invoke("backup_preview", { password: host.takePassword() });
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
      const secret = host.takePassword();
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
        host.onlySettingsOpen() &&
        host.othersQuiet() &&
        Array.from(host.page.ownerDocument.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>(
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
  };
}

export function preferencesTransfer(): TransferOptions<PreferencesRecord> {
  return {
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
  };
}

export function serversTransfer(): TransferOptions<ServerLibrary> {
  return {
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
  };
}

export function commandsTransfer(commands: CommandTransfer): TransferOptions<unknown> {
  return {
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
  };
}
