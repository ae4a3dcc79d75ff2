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
import { codexConnectionTab, connectFromEditor } from "./core/tab-changes";
import { createTabList } from "./core/tab-list";
import { settleIncoming } from "./core/tab-list-rules";
import { duplicateTab } from "./core/tab-duplicate";
import type { EditorType, TabRecord } from "./core/tab-record";
import { drawStrip, findStripElements, revealActiveTab, updateIndicator } from "./tab-strip-view";
import { installStripInput } from "./strip-input";
import { installTabKeys } from "./tab-keys";
import { createTabMenu } from "./tab-menu";
import { refreshCodexBadges } from "./codex-badge";
import type { CodexTabHandler } from "./core/codex-entries";
import { installTabDrag } from "./tab-drag";
import { createTabMove } from "./tab-move";

export type { TabManager } from "./core/tab-manager-types";

function newId(): string {
  return crypto.randomUUID();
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
  claimed?: (layout: LayoutRecord) => void,
  restored: readonly TabRecord[] = [],
): TabManager {
  const elements = findStripElements();
  const list = createTabList<EditorTransferGuard>();
  const tabs = list.tabs;
  let busy = false;
  let transferHandler: TransferHandler | undefined;
  const subscribers = new Set<() => void>();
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

  const find = list.find;
  const blocked = (): boolean => busy || drag.dragging();
  const actionable = (tabId: string): boolean => !blocked() && find(tabId) !== undefined;

  function draw(moveFocus = false, scroll = true, draggingId: string | null = null): void {
    drawStrip(elements, { tabs, activeId: list.activeId, busy, draggingId, closeIcon }, moveFocus, scroll);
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
    list.activeId = tabId;
    draw(true);
  }

  function newEmptyTab(moveFocus = true, showServers = true): void {
    list.add({ id: newId(), title: null });
    draw(moveFocus);
    if (showServers) dispatchWindowEvent(SHOW_SERVERS);
  }

  function settingsClosed(): void {
    elements.settingsPage?.dispatchEvent(new Event("settings-tab-closed"));
  }

  function remove(tabId: string): void {
    const removed = list.remove(tabId);
    if (!removed) return;
    if (removed.settingsClosed) settingsClosed();
    if (tabs.length === 0) newEmptyTab(true, false);
    else draw(true);
  }

  async function close(tabId: string, force = false): Promise<void> {
    if (!force && !actionable(tabId)) return;
    if (!find(tabId)) return;
    if (!force && list.closeAsks(tabId)) {
      if (await askDiscard()) await close(tabId, true);
      return;
    }
    remove(tabId);
  }

  async function closeOthers(keptId: string, force = false): Promise<void> {
    if (!force && !actionable(keptId)) return;
    const kept = find(keptId);
    if (!kept) return;
    if (!force && list.closeOthersAsks(kept)) {
      if (await askDiscard()) await closeOthers(keptId, true);
      return;
    }
    if (!find(keptId)) return;
    if (list.keepOnly(kept).settingsClosed) settingsClosed();
    draw(true);
  }

  function select(tabId: string): void {
    if (actionable(tabId)) activate(tabId);
  }

  function openSettings(): void {
    if (blocked()) return;
    activate(list.placeSettings(newId));
  }

  function openEditor(type: EditorType, recordId?: string, folderId: string | null = null): void {
    if (blocked()) return;
    activate(list.placeEditor(type, recordId, folderId, newId));
  }

  function openServer(serverId: string, newTab: boolean, codexOperationId?: string): string | undefined {
    if (blocked()) return undefined;
    const target = list.placeServer(serverId, newTab, newId, codexOperationId);
    draw(true);
    connectRequest?.(target.id);
    return target.id;
  }

  function openCodexConnection(codexOperationId: string): string | undefined {
    if (blocked()) return undefined;
    const tab = codexConnectionTab(newId(), newId(), codexOperationId);
    list.add(tab);
    draw(true);
    return tab.id;
  }

  function connectEditor(tabId: string, fields: unknown, saved: boolean, secrets?: TypedSecrets): void {
    const tab = find(tabId);
    if (!tab || tab.editor?.type !== "server") return;
    connectFromEditor(tab, validateConnection(fields), saved);
    draw(tab.id === list.activeId);
    if (secrets) connectRequest?.(tab.id, secrets);
  }

  function editConnection(tabId: string, settings: Parameters<TabManager["editConnection"]>[1]): void {
    if (blocked()) return;
    const shown = list.placeConnectionEditor(tabId, settings, newId);
    if (shown !== undefined) activate(shown);
  }

  function duplicate(tabId: string, newWindow = false): Promise<void> {
    return duplicateTab(
      {
        actionable,
        find,
        activeId: () => list.activeId,
        setActive(id) {
          list.activeId = id;
        },
        insertCopy: (source) => list.insertCopy(source, newId()),
        setBusy(flag) {
          busy = flag;
        },
        draw,
        duplicate: (sourceId, copyId) => duplicateHandler?.(sourceId, copyId),
        closeForced: (id) => close(id, true),
        select,
        failed: () => showNotice("duplicateFailed"),
        move: (id) => moves.move(id),
      },
      tabId,
      newWindow,
    );
  }

  function closeForUpdate(): void {
    if (list.keepSettingsOnly()) draw();
  }

  const manager: TabManager = {
    getTabs: () => tabs,
    getActive: list.active,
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
    setSessionActive: list.setSessionActive,
    isSessionActive: list.isSessionActive,
    setDuplicateHandler(handler) {
      duplicateHandler = handler;
    },
    setTransferHandler(handler: TransferHandler) {
      transferHandler = handler;
    },
    setEditorTransferGuard: list.setGuard,
    setCodexHandler(handler) {
      codexHandler = handler;
      refreshCodex();
    },
    refreshCodex,
    closeForUpdate,
    // An empty strip, waiting for its first tab, has no rectangle to report yet.
    get ready() {
      readyPromise ??= Promise.all([
        moves.listen(),
        claimed && tabs.length === 0 ? undefined : reportStripBounds(elements.strip),
      ]).then(() => undefined);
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
    activeId: () => list.activeId,
    setActive(tabId) {
      list.activeId = tabId;
    },
    draw,
    closeForced: (tabId) => close(tabId, true),
    guard: list.guard,
    handler: () => transferHandler,
    layout: () => currentLayout?.(),
    claim: (layout) => {
      const hook = claimed;
      if (!hook) return;
      claimed = undefined;
      hook(layout);
      // Once the tab that claims the window is drawn in the strip.
      queueMicrotask(() => void reportStripBounds(elements.strip).catch(() => undefined));
    },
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
    activeId: () => list.activeId,
    blocked: () => blocked() || drag.justDragged(),
    select,
    close: (tabId) => detach(close(tabId), "Unable to close the tab"),
    newTab: () => {
      if (!blocked()) newEmptyTab();
    },
    indicator: () => updateIndicator(elements, list.activeId),
    reveal: () => revealActiveTab(elements, list.activeId),
    menu,
  });
  installTabKeys({
    tabs: () => tabs,
    activeId: () => list.activeId,
    select,
    close: (tabId) => detach(close(tabId), "Unable to close the tab"),
  });
  watchStripBounds(elements.strip);
  onLanguageChange(() => draw());

  if (restored.length > 0) {
    // The window's page started again: its live sessions come back as its tabs.
    for (const tab of restored) list.add(settleIncoming(tab));
    list.activeId = restored[0]?.id ?? null;
    draw();
  } else if (initialTab) {
    list.add(settleIncoming(initialTab as TabRecord));
    draw();
  } else if (!claimed) {
    newEmptyTab(false, false);
  }
  return manager;
}

