// Ctrl+PageUp, Ctrl+PageDown and Ctrl+Shift+W on the whole window. The listener is on the
// window in the capture phase, so it runs before the terminal's own key handler.
import { steppedTab, tabKey } from "./core/tab-keys";
import type { TabRecord } from "./core/tab-record";

export interface TabKeyActions {
  tabs(): readonly TabRecord[];
  activeId(): string | null;
  select(tabId: string): void;
  close(tabId: string): void;
}

// An open dialog (the lock screen, a question) keeps the keys to itself.
function dialogOpen(): boolean {
  return document.querySelector("dialog[open]:not([hidden])") !== null;
}

export function installTabKeys(actions: TabKeyActions): void {
  window.addEventListener(
    "keydown",
    (event) => {
      const key = tabKey(event);
      if (!key || event.defaultPrevented || dialogOpen()) return;
      event.preventDefault();
      event.stopPropagation();
      if (event.repeat && key === "closeActive") return;
      const activeId = actions.activeId();
      if (key === "closeActive") {
        if (activeId) actions.close(activeId);
        return;
      }
      const tabs = actions.tabs();
      const next = steppedTab(
        tabs.findIndex((tab) => tab.id === activeId),
        tabs.length,
        key,
      );
      const tab = next === undefined ? undefined : tabs[next];
      if (tab) actions.select(tab.id);
    },
    true,
  );
}
