// Closing a tab or all others: a tab whose edits would be lost asks first, the settings
// page hears that its tab closed, and the strip never stays empty.
import type { EditorTransferGuard } from "./core/tab-manager-types";
import type { TabList } from "./core/tab-list";

export interface TabClosingHost {
  list: TabList<EditorTransferGuard>;
  settingsPage: HTMLElement | null | undefined;
  actionable(tabId: string): boolean;
  draw(moveFocus?: boolean): void;
  newEmptyTab(moveFocus?: boolean, showServers?: boolean): void;
  askDiscard(): Promise<boolean>;
}

export interface TabClosing {
  close: (tabId: string, force?: boolean) => Promise<void>;
  closeOthers: (keptId: string, force?: boolean) => Promise<void>;
}

export function createTabClosing(host: TabClosingHost): TabClosing {
  function settingsClosed(): void {
    host.settingsPage?.dispatchEvent(new Event("settings-tab-closed"));
  }

  function remove(tabId: string): void {
    const removed = host.list.remove(tabId);
    if (!removed) return;
    if (removed.settingsClosed) settingsClosed();
    if (host.list.tabs.length === 0) host.newEmptyTab(true, false);
    else host.draw(true);
  }

  async function close(tabId: string, force = false): Promise<void> {
    if (!force && !host.actionable(tabId)) return;
    if (!host.list.find(tabId)) return;
    if (!force && host.list.closeAsks(tabId)) {
      if (await host.askDiscard()) await close(tabId, true);
      return;
    }
    remove(tabId);
  }

  async function closeOthers(keptId: string, force = false): Promise<void> {
    if (!force && !host.actionable(keptId)) return;
    const kept = host.list.find(keptId);
    if (!kept) return;
    if (!force && host.list.closeOthersAsks(kept)) {
      if (await host.askDiscard()) await closeOthers(keptId, true);
      return;
    }
    if (!host.list.find(keptId)) return;
    if (host.list.keepOnly(kept).settingsClosed) settingsClosed();
    host.draw(true);
  }

  return { close, closeOthers };
}
