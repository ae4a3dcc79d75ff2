// The window's tab manager: the ordered tab list with its active tab, the rules
// for opening, reusing, duplicating and closing tabs, and the strip drawn from it.
import type { LayoutRecord } from "../layout/core/layout-record";
import { detach } from "../support/detach";
import { SHOW_SERVERS, dispatchWindowEvent } from "../support/events";
import { confirmAction } from "../widgets/confirm-dialog";
import { reportStripBounds } from "./strip-geometry";
import type {
  ConnectRequestHandler,
  DuplicateHandler,
  EditorTransferGuard,
  TabManager,
  TransferHandler,
} from "./core/tab-manager-types";
import { createTabList, placeFirstTabs } from "./core/tab-list";
import type { TabRecord } from "./core/tab-record";
import { drawStrip, findStripElements } from "./tab-strip-view";
import { createTabMenu } from "./tab-menu";
import { refreshCodexBadges } from "./codex-badge";
import type { CodexTabHandler } from "./core/codex-entries";
import { installTabDrag } from "./tab-drag";
import { createTabMove } from "./tab-move";
import { createTabClosing } from "./tab-closing";
import { createTabCopy } from "./tab-copy";
import { createTabOpening } from "./tab-opening";
import { bindTabStrip } from "./tab-strip-bind";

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

  const { close, closeOthers } = createTabClosing({
    list,
    settingsPage: elements.settingsPage,
    actionable,
    draw,
    newEmptyTab,
    askDiscard,
  });

  function select(tabId: string): void {
    if (actionable(tabId)) activate(tabId);
  }

  const opening = createTabOpening({ list, blocked, activate, draw, newId, connectRequest: (id, secrets) => connectRequest?.(id, secrets) });
  const { openSettings, openEditor, openServer, openCodexConnection, connectEditor, editConnection } = opening;

  const duplicate = createTabCopy({
    list,
    actionable,
    setBusy(flag) {
      busy = flag;
    },
    draw,
    duplicate: (sourceId, copyId) => duplicateHandler?.(sourceId, copyId),
    closeForced: (id) => close(id, true),
    select,
    move: (id) => moves.move(id),
  });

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

  bindTabStrip(elements, {
    tabs: () => tabs,
    activeId: () => list.activeId,
    blocked: () => blocked() || drag.justDragged(),
    select,
    close: (tabId) => detach(close(tabId), "Unable to close the tab"),
    newTab: () => {
      if (!blocked()) newEmptyTab();
    },
    menu,
    draw: () => draw(),
  });

  // The window's page started again: its live sessions come back as its tabs. A window
  // that waits to be claimed starts without one.
  if (!placeFirstTabs(list, restored, initialTab as TabRecord | undefined)) {
    if (!claimed) newEmptyTab(false, false);
  } else draw();
  return manager;
}

