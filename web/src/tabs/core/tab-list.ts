// The window's tab list without its strip: the ordered tabs, the active one, and what is
// kept beside each tab (whether its session is live, its move guard), so that a tab that
// goes takes its bookkeeping with it.
import {
  activeAfterRemoval,
  duplicateRecord,
  editorReplacesActive,
  matchingEditor,
  serverReusesActive,
  settleIncoming,
} from "./tab-list-rules";
import { editInPlace, editorTab, reuseForServer, serverEditorTab } from "./tab-changes";
import type { ConnectionSettings } from "../../library/core/records";
import { isEditorTab, isSettingsTab, type EditorType, type TabRecord } from "./tab-record";

export interface TabList<Guard> {
  // The list itself, shared with the strip's drag and move code that reorder it.
  readonly tabs: TabRecord[];
  activeId: string | null;
  // Functions, not methods: the strip hands them on as they are.
  find: (tabId: string) => TabRecord | undefined;
  active: () => TabRecord | undefined;
  add(tab: TabRecord): void;
  // Answers whether the settings tab went, which its page needs to hear.
  remove(tabId: string): { settingsClosed: boolean } | undefined;
  keepOnly(kept: TabRecord): { settingsClosed: boolean };
  // Before an update only the settings tab stays, when there is one.
  keepSettingsOnly(): boolean;
  // Whether closing asks first: an editor with unsaved changes.
  closeAsks(tabId: string): boolean;
  closeOthersAsks(kept: TabRecord): boolean;
  // The settings tab, reused or new; made active.
  placeSettings(newId: () => string): string;
  // The tab that shows the editor, reused or new; made active.
  placeEditor(type: EditorType, recordId: string | undefined, folderId: string | null, newId: () => string): string;
  placeServer(serverId: string, newTab: boolean, newId: () => string, codexOperationId?: string): TabRecord;
  // The tab that edits a terminal tab's connection, or undefined when it may not be edited.
  placeConnectionEditor(tabId: string, settings: ConnectionSettings, newId: () => string): string | undefined;
  insertCopy(source: TabRecord, id: string): TabRecord;
  setSessionActive: (tabId: string, active: boolean) => void;
  isSessionActive: (tabId: string) => boolean;
  setGuard: (tabId: string, guard?: Guard) => void;
  guard: (tabId: string) => Guard | undefined;
}

const isDirty = (tab: TabRecord): boolean => tab.editor?.dirty === true;

export function createTabList<Guard>(): TabList<Guard> {
  const tabs: TabRecord[] = [];
  const activeSessions = new Set<string>();
  const guards = new Map<string, Guard>();

  const find = (tabId: string): TabRecord | undefined => tabs.find((tab) => tab.id === tabId);
  const forget = (tabId: string): void => {
    activeSessions.delete(tabId);
    guards.delete(tabId);
  };

  const list: TabList<Guard> = {
    tabs,
    activeId: null,
    find,
    active: () => (list.activeId === null ? undefined : find(list.activeId)),
    add(tab) {
      tabs.push(tab);
      list.activeId = tab.id;
    },
    remove(tabId) {
      const index = tabs.findIndex((tab) => tab.id === tabId);
      if (index < 0) return undefined;
      const [removed] = tabs.splice(index, 1);
      forget(tabId);
      list.activeId = activeAfterRemoval(tabs, index, list.activeId, tabId);
      return { settingsClosed: removed !== undefined && isSettingsTab(removed) };
    },
    keepOnly(kept) {
      const settingsClosed = !isSettingsTab(kept) && tabs.some(isSettingsTab);
      for (const tab of tabs) if (tab !== kept) forget(tab.id);
      tabs.splice(0, tabs.length, kept);
      list.activeId = kept.id;
      return { settingsClosed };
    },
    keepSettingsOnly() {
      const settings = tabs.find(isSettingsTab);
      if (!settings) return false;
      list.keepOnly(settings);
      return true;
    },
    closeAsks(tabId) {
      const tab = find(tabId);
      return tab !== undefined && isDirty(tab);
    },
    closeOthersAsks: (kept) => tabs.some((tab) => tab !== kept && isDirty(tab)),
    placeSettings(newId) {
      const tab = tabs.find(isSettingsTab) ?? { id: newId(), title: null, kind: "settings" };
      if (!tabs.includes(tab)) tabs.push(tab);
      return (list.activeId = tab.id);
    },
    placeEditor(type, recordId, folderId, newId) {
      const existing = matchingEditor(tabs, type, recordId, folderId);
      if (existing) return (list.activeId = existing.id);
      const record = editorTab(newId(), type, recordId, newId(), folderId);
      const current = list.active();
      if (current && editorReplacesActive(type, recordId, current)) {
        record.id = current.id;
        tabs[tabs.indexOf(current)] = record;
        activeSessions.delete(record.id);
      } else {
        tabs.push(record);
      }
      return (list.activeId = record.id);
    },
    placeServer(serverId, newTab, newId, codexOperationId) {
      const current = list.active();
      let target: TabRecord;
      if (current && serverReusesActive(newTab, current)) {
        target = current;
        reuseForServer(target, serverId);
      } else {
        target = { id: newId(), title: null, kind: "terminal", serverId };
        if (codexOperationId !== undefined) target.codexOperationId = codexOperationId;
        tabs.push(target);
      }
      list.activeId = target.id;
      return target;
    },
    placeConnectionEditor(tabId, settings, newId) {
      if (activeSessions.has(tabId)) return undefined;
      const tab = find(tabId);
      if (!tab || isEditorTab(tab) || isSettingsTab(tab)) return undefined;
      const editor = tab.serverId === undefined ? undefined : serverEditorTab(tabs, tab.serverId);
      if (editor) return (list.activeId = editor.id);
      editInPlace(tab, settings, newId());
      return (list.activeId = tab.id);
    },
    insertCopy(source, id) {
      const copy = duplicateRecord(source, id);
      tabs.splice(tabs.indexOf(source) + 1, 0, copy);
      list.activeId = copy.id;
      return copy;
    },
    setSessionActive: (tabId, active) => {
      if (active) activeSessions.add(tabId);
      else activeSessions.delete(tabId);
    },
    isSessionActive: (tabId) => activeSessions.has(tabId),
    setGuard: (tabId, guard) => {
      if (guard) guards.set(tabId, guard);
      else guards.delete(tabId);
    },
    guard: (tabId) => guards.get(tabId),
  };
  return list;
}

// The window's first tabs: its restored tabs, the first of them active, or the tab moved in
// with it. Answers whether there were any.
export function placeFirstTabs<Guard>(list: TabList<Guard>, restored: readonly TabRecord[], initialTab?: TabRecord): boolean {
  if (restored.length > 0) {
    for (const tab of restored) list.add(settleIncoming(tab));
    list.activeId = restored[0]?.id ?? null;
    return true;
  }
  if (!initialTab) return false;
  list.add(settleIncoming(initialTab));
  return true;
}
