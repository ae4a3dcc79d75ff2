// What a tab's record becomes when the tab manager reuses or turns it: a server opened in
// an empty terminal tab, a server editor that connects, a terminal tab whose connection is
// edited, and the records of new editor tabs.
import { connectionFormValues, serverDisplayName } from "../../library/core/record-operations";
import type { ConnectionSettings } from "../../library/core/records";
import type { EditorType, TabRecord } from "./tab-record";

// A new editor tab: of a saved record, or of a new one in the folder it was opened from.
export function editorTab(id: string, type: EditorType, recordId: string | undefined, newId: string, folderId: string | null): TabRecord {
  return {
    id,
    title: null,
    kind: "editor",
    editor: { type, entityId: recordId ?? newId, create: recordId === undefined, folderId },
  };
}

// The server editor the agent opens for a connection it asked for.
export function codexConnectionTab(id: string, entityId: string, codexOperationId: string): TabRecord {
  return {
    id,
    title: null,
    kind: "editor",
    codexOperationId,
    editor: { type: "server", entityId, create: true, folderId: null },
  };
}

// An empty terminal tab that opens a saved server keeps nothing of what it held.
export function reuseForServer(tab: TabRecord, serverId: string): void {
  tab.serverId = serverId;
  delete tab.connection;
  tab.title = null;
  delete tab.directory;
  delete tab.recovery;
}

// A server editor that connects becomes a terminal tab: of the saved server, or of the
// connection it describes when it was not saved.
export function connectFromEditor(tab: TabRecord, settings: ConnectionSettings, saved: boolean): void {
  const entityId = tab.editor?.entityId;
  tab.kind = "terminal";
  tab.title = serverDisplayName(settings);
  if (saved && entityId !== undefined) {
    tab.serverId = entityId;
    delete tab.connection;
  } else {
    tab.connection = settings;
    delete tab.serverId;
  }
  delete tab.directory;
  delete tab.recovery;
  delete tab.editor;
}

// The saved server's editor already open in another tab.
export function serverEditorTab(tabs: readonly TabRecord[], serverId: string): TabRecord | undefined {
  return tabs.find((other) => other.editor?.type === "server" && other.editor.entityId === serverId);
}

// A terminal tab whose connection is edited becomes that server's editor; an unsaved
// connection comes into the editor as its draft. Nothing of the session stays.
export function editInPlace(tab: TabRecord, settings: ConnectionSettings, newId: string): void {
  const draft = tab.serverId === undefined ? connectionFormValues(settings) : undefined;
  tab.editor = { type: "server", entityId: tab.serverId ?? newId, create: tab.serverId === undefined, folderId: null };
  if (draft) tab.editor.draft = draft;
  tab.kind = "editor";
  tab.title = null;
  for (const field of ["serverId", "connection", "session", "directory", "recovery", "codexOperationId"] as const) {
    delete tab[field];
  }
}
