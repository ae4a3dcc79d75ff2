// The tab manager's rules that need no elements: which tab becomes active when
// one is removed, which existing tab an editor or a server opens in, and what a
// duplicate carries over.
import { isEditorTab, isEmptyTab, isSettingsTab, type EditorType, type TabRecord } from "./tab-record";

// The tab after the removed one takes over, or the new last one; the active
// tab stays when another one was removed.
export function activeAfterRemoval(
  remaining: readonly TabRecord[],
  index: number,
  activeId: string | null,
  removedId: string,
): string | null {
  if (activeId !== removedId) return activeId;
  return (remaining[index] ?? remaining[remaining.length - 1])?.id ?? null;
}

// An editor of that record, or a new-record editor of that folder.
export function matchingEditor(
  tabs: readonly TabRecord[],
  type: EditorType,
  recordId: string | undefined,
  folderId: string | null,
): TabRecord | undefined {
  return tabs.find((tab) => {
    const editor = tab.editor;
    if (!editor || editor.type !== type) return false;
    return recordId !== undefined ? editor.entityId === recordId : editor.create && editor.folderId === folderId;
  });
}

// A new record's editor, other than a command's, takes the place of an empty active tab.
export function editorReplacesActive(type: EditorType, recordId: string | undefined, current?: TabRecord): boolean {
  return type !== "command" && recordId === undefined && current !== undefined && isEmptyTab(current);
}

// A server opens in the active tab when that is a terminal tab with nothing in it.
export function serverReusesActive(newTab: boolean, current?: TabRecord): boolean {
  return (
    !newTab &&
    current !== undefined &&
    !isSettingsTab(current) &&
    !isEditorTab(current) &&
    current.serverId === undefined &&
    current.connection === undefined &&
    current.session === undefined
  );
}

// A copy opens its own session: the live session, its recovery and the agent's
// operation stay with the source; an unsaved connection is copied, not shared.
export function duplicateRecord(source: TabRecord, id: string): TabRecord {
  const copy: TabRecord = { ...source, id };
  delete copy.session;
  delete copy.recovery;
  delete copy.codexOperationId;
  if (source.connection) copy.connection = { ...source.connection };
  return copy;
}

// A tab moved in from another window comes as the back end checked it: without a title
// of its own it shows its default one.
export function settleIncoming(tab: TabRecord): TabRecord {
  if (typeof tab.title !== "string") tab.title = null;
  return tab;
}

// A moved-in tab is refused where it would be a second settings tab, or a second editor
// of the same record or of a new record in the same folder.
export function incomingConflicts(tabs: readonly TabRecord[], tab: TabRecord): boolean {
  if (isSettingsTab(tab)) return tabs.some(isSettingsTab);
  if (!isEditorTab(tab) || !tab.editor) return false;
  const wanted = tab.editor;
  return tabs.some((other) => {
    const editor = other.editor;
    if (!isEditorTab(other) || !editor || editor.type !== wanted.type) return false;
    if (editor.entityId === wanted.entityId) return true;
    return editor.create && wanted.create && editor.folderId === wanted.folderId;
  });
}

// Where a tab dropped at `position` goes: before the first tab whose middle lies right of
// it, else at the end.
export function dropIndex(middles: readonly number[], position: number, end: number): number {
  const index = middles.findIndex((middle) => middle > position);
  return index < 0 ? end : index;
}
