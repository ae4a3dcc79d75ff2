// The window's tab manager: the ordered tab list with its active tab, the rules
// for opening, reusing, duplicating and closing tabs, and the strip drawn from it.
import { onLanguageChange } from "../i18n";
import type { LayoutRecord } from "../layout/core/layout-record";
import { validateConnection } from "../library";
import { detach } from "../support/detach";
import { SHOW_SERVERS, dispatchWindowEvent } from "../support/events";
import { confirmAction } from "../widgets/confirm-dialog";
import { showNotice } from "../widgets/notice";
import { reportStripBounds, watchStripBounds } from "./strip-geometry";
import type {
  ConnectRequestHandler,
  DuplicateHandler,
  EditorTransferGuard,
  TabManager,
  TransferHandler,
  TypedSecrets,
} from "./core/tab-manager-types";
import {
  activeAfterRemoval,
  duplicateRecord,
  editorReplacesActive,
  matchingEditor,
  serverReusesActive,
} from "./core/tab-list-rules";
import {
  codexConnectionTab,
  connectFromEditor,
  editInPlace,
  editorTab,
  reuseForServer,
  serverEditorTab,
} from "./core/tab-changes";
import { isEditorTab, isSettingsTab, type EditorType, type TabRecord } from "./core/tab-record";
import { drawStrip, findStripElements, revealActiveTab, updateIndicator } from "./tab-strip-view";
import { installStripInput } from "./strip-input";
import { createTabMenu } from "./tab-menu";
import { refreshCodexBadges } from "../codex/badge";
import type { CodexTabHandler } from "../codex/core/tab-entries";
import { installTabDrag } from "./tab-drag";
import { createTabMove } from "./tab-move";

export type { TabManager } from "./core/tab-manager-types";

function newId(): string {
  return crypto.randomUUID();
}

function isDirty(tab: TabRecord): boolean {
  return tab.editor?.dirty === true;
}

function askDiscard(): Promise<boolean> {
  return confirmAction("discardChanges", "discardChangesHint", "discardChanges");
}

// A tab moved in from another window arrives as the back end checked it.
type IncomingTab = { id: string } & Record<string, unknown>;

export function createTabStrip(
  closeIcon: string,
  currentLayout?: () => LayoutRecord,
  initialTab?: IncomingTab | TabRecord,
): TabManager {
  const elements = findStripElements();
  const tabs: TabRecord[] = [];
  let activeId: string | null = null;
  let busy = false;
  let transferHandler: TransferHandler | undefined;
  const subscribers = new Set<() => void>();
  const activeSessions = new Set<string>();
  const guards = new Map<string, EditorTransferGuard>();
  let connectRequest: ConnectRequestHandler | undefined;
  let duplicateHandler: DuplicateHandler | undefined;
  let readyPromise: Promise<void> | undefined;
  let codexHandler: CodexTabHandler | undefined;
  const menu = createTabMenu({
    tabs: () => tabs,
    actionable: (tabId) => actionable(tabId),
    duplicate: (tabId, newWindow) => detach(duplicate(tabId, newWindow), "Unable to duplicate the tab"),
    close: (tabId) => detach(close(tabId), "Unable to close the tab"),
    move: (tabId) => detach(moves.move(tabId), "Unable to move the tab"),
    closeOthers: (tabId) => detach(closeOthers(tabId), "Unable to close the other tabs"),
    codexHandler: () => codexHandler,
  });
  const refreshCodex = (): void => refreshCodexBadges(elements.strip, codexHandler, (tabId, point) => menu(tabId, point, true));

  const find = (tabId: string): TabRecord | undefined => tabs.find((tab) => tab.id === tabId);
  const blocked = (): boolean => busy || drag.dragging();
  const actionable = (tabId: string): boolean => !blocked() && find(tabId) !== undefined;
  const active = (): TabRecord | undefined => (activeId === null ? undefined : find(activeId));

  function draw(moveFocus = false, scroll = true, draggingId: string | null = null): void {
    drawStrip(elements, { tabs, activeId, busy, draggingId, closeIcon }, moveFocus, scroll);
    refreshCodex();
    for (const subscriber of [...subscribers]) {
      try {
        subscriber();
      } catch (error) {
        console.error("A tab subscriber failed", error);
      }
    }
  }

  function activate(tabId: string): void {
    activeId = tabId;
    draw(true);
  }

  function newEmptyTab(moveFocus = true, showServers = true): void {
    const tab: TabRecord = { id: newId(), title: null };
    tabs.push(tab);
    activeId = tab.id;
    draw(moveFocus);
    if (showServers) dispatchWindowEvent(SHOW_SERVERS);
  }

  function settingsClosed(): void {
    elements.settingsPage?.dispatchEvent(new Event("settings-tab-closed"));
  }

  function remove(tabId: string): void {
    const index = tabs.findIndex((tab) => tab.id === tabId);
    if (index < 0) return;
    const [removed] = tabs.splice(index, 1);
    activeSessions.delete(tabId);
    guards.delete(tabId);
    if (removed && isSettingsTab(removed)) settingsClosed();
    activeId = activeAfterRemoval(tabs, index, activeId, tabId);
    if (tabs.length === 0) newEmptyTab(true, false);
    else draw(true);
  }

  async function close(tabId: string, force = false): Promise<void> {
    if (!force && !actionable(tabId)) return;
    const tab = find(tabId);
    if (!tab) return;
    if (!force && isDirty(tab)) {
      if (await askDiscard()) await close(tabId, true);
      return;
    }
    remove(tabId);
  }

  async function closeOthers(keptId: string, force = false): Promise<void> {
    if (!force && !actionable(keptId)) return;
    const kept = find(keptId);
    if (!kept) return;
    if (!force && tabs.some((tab) => tab !== kept && isDirty(tab))) {
      if (await askDiscard()) await closeOthers(keptId, true);
      return;
    }
    if (!find(keptId)) return;
    if (!isSettingsTab(kept) && tabs.some(isSettingsTab)) settingsClosed();
    for (const tab of tabs) {
      if (tab === kept) continue;
      activeSessions.delete(tab.id);
      guards.delete(tab.id);
    }
    tabs.splice(0, tabs.length, kept);
    activeId = kept.id;
    draw(true);
  }

  function select(tabId: string): void {
    if (actionable(tabId)) activate(tabId);
  }

  function openSettings(): void {
    if (blocked()) return;
    const existing = tabs.find(isSettingsTab);
    if (existing) return activate(existing.id);
    const tab: TabRecord = { id: newId(), title: null, kind: "settings" };
    tabs.push(tab);
    activate(tab.id);
  }

  function openEditor(type: EditorType, recordId?: string, folderId: string | null = null): void {
    if (blocked()) return;
    const existing = matchingEditor(tabs, type, recordId, folderId);
    if (existing) return activate(existing.id);
    const record = editorTab(newId(), type, recordId, newId(), folderId);
    const current = active();
    if (current && editorReplacesActive(type, recordId, current)) {
      record.id = current.id;
      tabs[tabs.indexOf(current)] = record;
      activeSessions.delete(record.id);
    } else {
      tabs.push(record);
    }
    activate(record.id);
  }

  function openServer(serverId: string, newTab: boolean, codexOperationId?: string): string | undefined {
    if (blocked()) return undefined;
    const current = active();
    let target: TabRecord;
    if (current && serverReusesActive(newTab, current)) {
      target = current;
      reuseForServer(target, serverId);
    } else {
      target = { id: newId(), title: null, kind: "terminal", serverId };
      if (codexOperationId !== undefined) target.codexOperationId = codexOperationId;
      tabs.push(target);
    }
    activeId = target.id;
    draw(true);
    connectRequest?.(target.id);
    return target.id;
  }

  function openCodexConnection(codexOperationId: string): string | undefined {
    if (blocked()) return undefined;
    const tab = codexConnectionTab(newId(), newId(), codexOperationId);
    tabs.push(tab);
    activate(tab.id);
    return tab.id;
  }

  function connectEditor(tabId: string, fields: unknown, saved: boolean, secrets?: TypedSecrets): void {
    const tab = find(tabId);
    if (!tab || tab.editor?.type !== "server") return;
    connectFromEditor(tab, validateConnection(fields), saved);
    draw(tab.id === activeId);
    if (secrets) connectRequest?.(tab.id, secrets);
  }

  function editConnection(tabId: string, settings: Parameters<TabManager["editConnection"]>[1]): void {
    if (blocked() || activeSessions.has(tabId)) return;
    const tab = find(tabId);
    if (!tab || isEditorTab(tab) || isSettingsTab(tab)) return;
    const editor = tab.serverId === undefined ? undefined : serverEditorTab(tabs, tab.serverId);
    if (editor) return activate(editor.id);
    editInPlace(tab, settings, newId());
    activate(tab.id);
  }

  async function duplicate(tabId: string, newWindow = false): Promise<void> {
    if (!actionable(tabId)) return;
    const source = find(tabId);
    if (!source) return;
    if (isSettingsTab(source) || isEditorTab(source)) return select(tabId);
    const before = activeId;
    const copy = duplicateRecord(source, newId());
    tabs.splice(tabs.indexOf(source) + 1, 0, copy);
    activeId = copy.id;
    busy = true;
    draw(true);
    let duplicated = false;
    try {
      await duplicateHandler?.(source.id, copy.id);
      duplicated = true;
    } catch {
      busy = false;
      await close(copy.id, true);
      if (find(source.id)) activeId = source.id;
      showNotice("duplicateFailed");
    } finally {
      busy = false;
      draw();
    }
    if (!duplicated || !newWindow || !find(copy.id)) return;
    // A move that fails tells why itself and leaves the copy, with its session, here.
    if ((await moves.move(copy.id)) && before !== null) select(before);
  }

  function closeForUpdate(): void {
    const settings = tabs.find(isSettingsTab);
    if (!settings) return;
    for (const tab of tabs) if (tab !== settings) activeSessions.delete(tab.id);
    tabs.splice(0, tabs.length, settings);
    activeId = settings.id;
    draw();
  }

  const manager: TabManager = {
    getTabs: () => tabs,
    getActive: active,
    select,
    close,
    closeOthers,
    duplicate,
    setTitle(tabId, title) {
      const tab = find(tabId);
      if (!tab || tab.title === title) return;
      tab.title = title;
      draw(false);
    },
    onChange(callback) {
      subscribers.add(callback);
      callback();
      return () => subscribers.delete(callback);
    },
    openSettings,
    openEditor,
    openServer,
    openCodexConnection,
    connectEditor,
    editConnection,
    onConnectRequest(handler) {
      connectRequest = handler;
    },
    setSessionActive(tabId, flag) {
      if (flag) activeSessions.add(tabId);
      else activeSessions.delete(tabId);
    },
    isSessionActive: (tabId) => activeSessions.has(tabId),
    setDuplicateHandler(handler) {
      duplicateHandler = handler;
    },
    setTransferHandler(handler: TransferHandler) {
      transferHandler = handler;
    },
    setEditorTransferGuard(tabId, guard) {
      if (guard) guards.set(tabId, guard);
      else guards.delete(tabId);
    },
    setCodexHandler(handler) {
      codexHandler = handler;
      refreshCodex();
    },
    refreshCodex,
    closeForUpdate,
    get ready() {
      readyPromise ??= Promise.all([moves.listen(), reportStripBounds(elements.strip)]).then(() => undefined);
      return readyPromise;
    },
  };

  const moves = createTabMove({
    tabs,
    find,
    blocked,
    setBusy(flag) {
      busy = flag;
    },
    activeId: () => activeId,
    setActive(tabId) {
      activeId = tabId;
    },
    draw,
    closeForced: (tabId) => close(tabId, true),
    guard: (tabId) => guards.get(tabId),
    handler: () => transferHandler,
    layout: () => currentLayout?.(),
    buttons: () => Array.from(elements.strip.querySelectorAll<HTMLElement>(".terminal-tab")),
  });
  const drag = installTabDrag({
    strip: elements.strip,
    tabs,
    blocked: () => busy,
    select,
    draw,
    move: (tabId, point) => detach(moves.move(tabId, point), "Unable to move the tab"),
  });

  installStripInput(elements, {
    tabs: () => tabs,
    activeId: () => activeId,
    blocked: () => blocked() || drag.justDragged(),
    select,
    close: (tabId) => detach(close(tabId), "Unable to close the tab"),
    newTab: () => {
      if (!blocked()) newEmptyTab();
    },
    indicator: () => updateIndicator(elements, activeId),
    reveal: () => revealActiveTab(elements, activeId),
    menu,
  });
  watchStripBounds(elements.strip);
  onLanguageChange(() => draw());

  if (initialTab) {
    const tab = initialTab as TabRecord;
    if (typeof tab.title !== "string") tab.title = null;
    tabs.push(tab);
    activeId = tab.id;
    draw();
  } else {
    newEmptyTab(false, false);
  }
  return manager;
}

