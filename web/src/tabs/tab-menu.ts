// The context menu of a tab: duplicate, the new-window entries, the agent's entries,
// close and close others. A choice from a menu that has gone stale does nothing.
import { onLanguageChange } from "../i18n";
import { isEditorTab, isSettingsTab, type TabRecord } from "./tab-record";
import { openMenu, type MenuItem } from "./tab-menu-widget";

export interface TabMenuHost {
  tabs(): readonly TabRecord[];
  actionable(tabId: string): boolean;
  duplicate(tabId: string): void;
  move(tabId: string): void;
  close(tabId: string): void;
  closeOthers(tabId: string): void;
}

// Duplicating a tab into a new window is not built yet: its entry shows, disabled.
export function tabMenuItems(tab: TabRecord, tabCount: number): MenuItem[] {
  const duplicable = !isSettingsTab(tab) && !isEditorTab(tab);
  const items: MenuItem[] = [];
  if (duplicable) items.push({ type: "action", label: "duplicateTab", action: "duplicate" });
  const windowItems: MenuItem[] = [{ type: "action", label: "moveTabToWindow", action: "move" }];
  if (duplicable) windowItems.push({ type: "action", label: "duplicateTabToWindow", action: "duplicate-window", enabled: false });
  items.push({ type: "submenu", label: "tabNewWindow", items: windowItems });
  // The agent bridge is not built: its part of the menu says so.
  items.push({
    type: "submenu",
    label: "codexTitle",
    items: [{ type: "status", label: "codexTabDisabled" }, { type: "separator" }, { type: "action", label: "codexSettings", action: "settings" }],
  });
  items.push({ type: "separator" });
  items.push({ type: "action", label: "closeThisTab", action: "close" });
  if (tabCount > 1) items.push({ type: "action", label: "closeOtherTabs", action: "close-others" });
  return items;
}

export function createTabMenu(host: TabMenuHost): (tabId: string, point: { x: number; y: number }) => void {
  let generation = 0;
  let closeOpen: (() => void) | undefined;
  onLanguageChange(() => {
    generation += 1;
    closeOpen?.();
  });
  return (tabId, point) => {
    if (!host.actionable(tabId)) return;
    const tab = host.tabs().find((one) => one.id === tabId);
    if (!tab) return;
    generation += 1;
    const opened = generation;
    closeOpen?.();
    closeOpen = openMenu(
      tabMenuItems(tab, host.tabs().length),
      point,
      (action) => {
        if (opened !== generation || !host.actionable(tabId)) return;
        if (action === "duplicate") host.duplicate(tabId);
        else if (action === "move") host.move(tabId);
        else if (action === "close") host.close(tabId);
        else if (action === "close-others") host.closeOthers(tabId);
        else if (action === "settings") window.dispatchEvent(new Event("kestrovan:codex-settings"));
      },
      "tabActions",
    );
  };
}
