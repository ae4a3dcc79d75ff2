// Keeps one editor page for each editor tab of the window, shows the active
// one and passes language and library changes on to every page.
import { onLanguageChange } from "../i18n";
import { AUTHORIZATIONS_CHANGED, COMMANDS_CHANGED, SERVERS_CHANGED, storageKeys, subscribeStorageKey } from "../storage";
import type { TabManager } from "../tabs/core/tab-manager-types";
import { isEditorTab, isSettingsTab, type EditorType } from "../tabs/core/tab-record";
import { createAuthorizationEditor } from "./authorization-editor";
import { createCommandEditor } from "./command-editor";
import type { EditorPage, EditorPageBuilder } from "./editor-types";
import { createServerEditor } from "./server-editor";
import { firstField } from "../widgets/focus-return";

const builders = new Map<EditorType, EditorPageBuilder>([
  ["server", createServerEditor],
  ["authorization", createAuthorizationEditor],
  ["command", createCommandEditor],
]);

// The server-folder and WireGuard pages come from their own regions.
export function registerEditorBuilder(type: EditorType, builder: EditorPageBuilder): void {
  builders.set(type, builder);
}

export function initializeEditors(tabs: TabManager): void {
  const container = document.getElementById("tab-pages");
  if (!container) return;
  const pages = new Map<string, EditorPage>();
  // A builder or a page's title may change the tab list while a sync runs (setTitle
  // notifies every subscriber): that change is handled once the running sync is done,
  // never by a nested one, which would build a second page for the same tab.
  let syncing = false;
  let changedMeanwhile = false;

  const syncOnce = (): void => {
    const all = tabs.getTabs();
    for (const [tabId, page] of [...pages]) {
      const tab = all.find((entry) => entry.id === tabId);
      if (!tab || !isEditorTab(tab)) {
        pages.delete(tabId);
        try {
          page.dispose();
        } catch (error) {
          console.error("Unable to close an editor page", error);
        }
      }
    }
    const active = tabs.getActive();
    // A page just opened from its focused tab: the keyboard goes on in its first field.
    let opened: EditorPage | undefined;
    for (const tab of all) {
      if (!isEditorTab(tab) || !tab.editor) continue;
      let page = pages.get(tab.id);
      if (!page) {
        const builder = builders.get(tab.editor.type);
        if (!builder) continue;
        try {
          page = builder(tab, tabs, container);
        } catch (error) {
          console.error("Unable to open an editor page", error);
          continue;
        }
        pages.set(tab.id, page);
        page.refreshTitle();
        opened = active?.id === tab.id && document.activeElement?.id === `terminal-tab-${tab.id}` ? page : opened;
      }
      const shown = active?.id === tab.id;
      page.node.hidden = !shown;
      if (!shown) page.hideSuggestions();
    }
    container.hidden = active !== undefined && isSettingsTab(active);
    if (opened) firstField(opened.node)?.focus({ preventScroll: true });
  };

  const sync = (): void => {
    if (syncing) {
      changedMeanwhile = true;
      return;
    }
    syncing = true;
    try {
      do {
        changedMeanwhile = false;
        syncOnce();
      } while (changedMeanwhile);
    } finally {
      syncing = false;
    }
  };

  const refreshAll = (): void => {
    for (const page of pages.values()) page.refreshFolders();
  };

  tabs.onChange(sync);
  onLanguageChange(() => {
    for (const page of pages.values()) page.translate();
  });
  subscribeStorageKey(storageKeys.commands, COMMANDS_CHANGED, refreshAll);
  subscribeStorageKey(storageKeys.authorizations, AUTHORIZATIONS_CHANGED, refreshAll);
  subscribeStorageKey(storageKeys.servers, SERVERS_CHANGED, refreshAll);
}
