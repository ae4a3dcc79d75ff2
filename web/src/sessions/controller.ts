// The window's owner of terminal sessions: one session page per terminal tab
// with a server or connection, kept in step with the tabs and the libraries.
import { translate } from "../i18n";
import { detach } from "../support/detach";
import type { TabManager } from "../tabs/core/tab-manager-types";
import { isEditorTab, isSettingsTab, type TabRecord } from "../tabs/core/tab-record";
import { connectionOf, serverDisplayName, type ConnectionSettings } from "../library";
import { bindSessionController } from "./controller-bind";
import { createEmptyPage } from "./empty-page";
import { createSessionPage, type CodexProgress, type SessionPage } from "./session-page";
import { sessionServices } from "./session-services";
import { createSessionStatusBar } from "./status-bar";
import { REJECTIONS, refuse } from "../platform/commands";

export interface CodexSession {
  id: string;
  title: string;
  snapshot: string;
}

export interface SessionController {
  onChange(listener: () => void): () => void;
  onCodexProgress(listener: () => void): () => void;
  codexProgress(tabId: string): CodexProgress | "waiting_form";
  codexSession(tabId: string, withSnapshot?: boolean): CodexSession | undefined;
  connected(): boolean;
  send(text: string, execute: boolean): void;
  restore(tabId: string): Promise<void>;
  // The page of a tab, for the parts that act on one tab's session.
  page(tabId: string): SessionPage | undefined;
}

interface PageEntry {
  page: SessionPage;
  connected: boolean;
  progress: CodexProgress;
}

function pageFree(tab: TabRecord): boolean {
  return isEditorTab(tab) || isSettingsTab(tab);
}

export function createTerminalSessions(tabs: TabManager): SessionController {
  const container = document.getElementById("tab-pages") ?? document.body;
  const pages = new Map<string, PageEntry>();
  const changeListeners = new Set<() => void>();
  const progressListeners = new Set<() => void>();
  const empty = createEmptyPage(container, tabs);
  let syncing = false;
  let syncAgain = false;

  const findTab = (tabId: string): TabRecord | undefined => tabs.getTabs().find((tab) => tab.id === tabId);
  const notify = (listeners: Set<() => void>): void => {
    for (const listener of [...listeners]) listener();
  };

  function resolve(settings: ConnectionSettings): ConnectionSettings {
    try {
      return sessionServices().resolveAuthorization({ ...settings });
    } catch {
      return settings;
    }
  }

  function savedServer(serverId: string): ConnectionSettings | null | undefined {
    try {
      const server = sessionServices().readServers().servers.find((entry) => entry.id === serverId);
      return server ? connectionOf(server) : null;
    } catch {
      return undefined;
    }
  }

  const statusBar = createSessionStatusBar(tabs, (tabId) => pages.get(tabId)?.page);
  const refreshStatus = (): void => statusBar.refresh();

  function rendered(tabId: string): void {
    const entry = pages.get(tabId);
    if (!entry) return;
    const connected = entry.page.connected();
    const progress = entry.page.codexProgress();
    const connectedChanged = connected !== entry.connected;
    const progressChanged = progress !== entry.progress;
    entry.connected = connected;
    entry.progress = progress;
    if (connectedChanged) notify(changeListeners);
    if (progressChanged) notify(progressListeners);
    refreshStatus();
  }

  function makePage(tab: TabRecord, settings: ConnectionSettings): SessionPage {
    const page = createSessionPage(tab, settings, tabs, container, {
      rendered: () => rendered(tab.id),
      reactToLibrary,
    });
    pages.set(tab.id, { page, connected: page.connected(), progress: page.codexProgress() });
    return page;
  }

  function dropPage(tabId: string): void {
    const entry = pages.get(tabId);
    if (!entry) return;
    pages.delete(tabId);
    entry.page.dispose();
  }

  function syncOnce(): void {
    for (const [tabId, entry] of [...pages]) {
      const tab = findTab(tabId);
      if (!tab || tab.serverId !== entry.page.serverId || tab.connection !== entry.page.connection) dropPage(tabId);
    }
    for (const tab of tabs.getTabs()) {
      if (pageFree(tab) || pages.has(tab.id)) continue;
      if (tab.serverId === undefined && tab.connection === undefined) continue;
      let settings: ConnectionSettings | null | undefined = tab.session?.connection ?? tab.connection;
      if (!settings && tab.serverId !== undefined) settings = savedServer(tab.serverId);
      if (settings === undefined) continue;
      if (settings === null) {
        delete tab.serverId;
        tabs.setTitle(tab.id, null);
        continue;
      }
      if (!tab.session) settings = resolve(settings);
      makePage(tab, settings);
      tabs.setTitle(tab.id, serverDisplayName(settings));
    }
    const active = tabs.getActive();
    for (const [tabId, entry] of pages) entry.page.setVisible(tabId === active?.id);
    empty.element.hidden = !active || pageFree(active) || pages.has(active.id);
    refreshStatus();
  }

  // Tab titles set here redraw the strip, which calls back in; run again instead of nesting.
  function sync(): void {
    if (syncing) {
      syncAgain = true;
      return;
    }
    syncing = true;
    try {
      do {
        syncAgain = false;
        syncOnce();
      } while (syncAgain);
    } finally {
      syncing = false;
    }
  }

  function reactToLibrary(): void {
    try {
      sessionServices().readServers();
    } catch {
      return;
    }
    for (const [tabId, entry] of [...pages]) {
      const tab = findTab(tabId);
      if (!tab) continue;
      const page = entry.page;
      if (page.connection && page.connection.authorizationId === undefined) continue;
      const settings = page.connection ?? (tab.serverId !== undefined ? savedServer(tab.serverId) : null);
      if (settings === undefined) continue;
      const merged = settings ? resolve(settings) : null;
      if (!page.busy() && (!merged || !page.matches(merged))) {
        delete tab.recovery;
        dropPage(tabId);
      } else if (merged) {
        page.rename(serverDisplayName(merged));
        detach(page.refreshSaved(), "Unable to refresh the saved server");
      }
    }
    empty.render();
    sync();
  }

  async function duplicate(sourceId: string, copyId: string): Promise<void> {
    const source = pages.get(sourceId)?.page;
    const sessionId = source?.sessionId();
    if (!source || sessionId === undefined) return;
    const copyTab = findTab(copyId);
    let copy = pages.get(copyId)?.page;
    if (!copyTab || !copy) refuse(REJECTIONS.destinationTerminalUnavailable);
    const details = source.connectionDetails();
    if (!copy.matches(details)) {
      dropPage(copyId);
      copy = makePage(copyTab, details);
      sync();
    }
    await copy.branchFrom(sessionId);
  }

  bindSessionController({
    tabs,
    pageOf: (tabId) => pages.get(tabId)?.page,
    *pages() {
      for (const entry of pages.values()) yield entry.page;
    },
    duplicate,
    restore: (tabId) => controller.restore(tabId),
    sync,
    reactToLibrary,
    renderEmpty: () => empty.render(),
  });

  const controller: SessionController = {
    onChange(listener) {
      changeListeners.add(listener);
      return () => changeListeners.delete(listener);
    },
    onCodexProgress(listener) {
      progressListeners.add(listener);
      return () => progressListeners.delete(listener);
    },
    codexProgress: (tabId) => pages.get(tabId)?.page.codexProgress() ?? "waiting_form",
    codexSession(tabId, withSnapshot = false) {
      const page = pages.get(tabId)?.page;
      const id = page?.sessionId();
      if (!page || id === undefined) return undefined;
      const title = findTab(tabId)?.title || translate("terminal");
      return { id, title, snapshot: withSnapshot ? page.codexSnapshot() : "" };
    },
    connected() {
      const active = tabs.getActive();
      return active ? (pages.get(active.id)?.page.connected() ?? false) : false;
    },
    send(text, execute) {
      const active = tabs.getActive();
      if (active) pages.get(active.id)?.page.send(text, execute);
    },
    async restore(tabId) {
      const tab = findTab(tabId);
      if (!tab?.session) return;
      const page = pages.get(tabId)?.page;
      if (!page) refuse(REJECTIONS.destinationTerminalUnavailable);
      await page.restore();
      delete tab.session;
    },
    page: (tabId) => pages.get(tabId)?.page,
  };
  return controller;
}
