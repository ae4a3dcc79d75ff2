// The record of one tab and the titles the strip shows for it.
import { translate } from "../../i18n/core/translate";
import type { ConnectionSettings } from "../../library/core/records";
import type { EditorDraft, EditorType } from "../../platform/commands";

// The editor kinds and the draft's own fields are the catalogue's (manifest/commands.json),
// which the back end checks a moving tab against.
export type { EditorType };

// A draft holds connection settings and the editors' own fields, as text.
export type EditorDraftKey = keyof EditorDraft | keyof ConnectionSettings;

export interface EditorState {
  type: EditorType;
  entityId: string;
  create: boolean;
  folderId: string | null;
  draft?: Partial<Record<EditorDraftKey, string>>;
  dirty?: boolean;
}

export interface SessionRecovery {
  directory?: string;
  reconnecting: boolean;
}

// The live session a moving tab carries between windows.
export interface SessionTransfer {
  id: string;
  snapshot: string;
  cols: number;
  rows: number;
  viewport: number;
  connected: boolean;
  step: number;
  // The session's status key; the back end takes only the catalogue's TransferPhase ones.
  phase: string;
  connection: ConnectionSettings;
  sequence: number;
  // Taken back by the window's restarted page: no snapshot, nothing paused.
  reclaim?: boolean;
}

export interface TabRecord {
  id: string;
  title: string | null;
  kind?: "terminal" | "settings" | "editor";
  serverId?: string;
  connection?: ConnectionSettings;
  directory?: string;
  recovery?: SessionRecovery;
  editor?: EditorState;
  session?: SessionTransfer;
  codexOperationId?: string;
}

export function isSettingsTab(tab: TabRecord): boolean {
  return tab.kind === "settings";
}

export function isEditorTab(tab: TabRecord): boolean {
  return tab.kind === "editor";
}

export function isTerminalKind(tab: TabRecord): boolean {
  return tab.kind === undefined || tab.kind === "terminal";
}

// A terminal tab without anything to connect to.
export function isEmptyTab(tab: TabRecord): boolean {
  return isTerminalKind(tab) && tab.serverId === undefined && tab.connection === undefined;
}

export function shownTitle(tab: TabRecord): string {
  if (isSettingsTab(tab)) return translate("settings");
  const editor = tab.editor;
  if (editor) {
    if (tab.title) return tab.title;
    switch (editor.type) {
      case "server-folder":
        return translate("newServerFolder");
      case "vpn":
        return translate(editor.create ? "newVpn" : "editVpn");
      case "authorization":
        return translate(editor.create ? "newAuthorization" : "editAuthorization");
      case "server":
        return translate(editor.create ? "newServer" : "editServer");
      case "command":
        return translate(editor.create ? "newSavedCommand" : "editSavedCommand");
    }
  }
  if (tab.serverId !== undefined || tab.connection !== undefined) return tab.title || translate("terminal");
  return translate("emptyTab");
}

// The editor of an existing server with a title names the server it edits.
export function isExistingServerEditor(tab: TabRecord): boolean {
  return tab.editor?.type === "server" && !tab.editor.create;
}

export function tabLabel(tab: TabRecord): string {
  if (isExistingServerEditor(tab) && tab.title) return translate("editServerTab", { name: tab.title });
  return shownTitle(tab);
}
