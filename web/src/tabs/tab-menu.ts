// The context menu of a tab: duplicate, the new-window entries, the agent's entries,
// close and close others. A choice from a menu that has gone stale does nothing.
import { onLanguageChange } from "../i18n";
import {
  codexFacts,
  codexMenuItems,
  codexStateKey,
  isCodexAction,
  type CodexFacts,
  type CodexTabAction,
  type CodexTabHandler,
} from "./core/codex-entries";
import { detach } from "../support/detach";
import { showNotice, showNoticeText } from "../widgets/notice";
import { isEditorTab, isSettingsTab, type TabRecord } from "./core/tab-record";
import { openMenu, type MenuItem } from "./tab-menu-widget";

export interface TabMenuHost {
  tabs(): readonly TabRecord[];
  actionable(tabId: string): boolean;
  duplicate(tabId: string, newWindow?: boolean): void;
  move(tabId: string): void;
  close(tabId: string): void;
  closeOthers(tabId: string): void;
  codexHandler?(): CodexTabHandler | undefined;
}

export type OpenTabMenu = (tabId: string, point: { x: number; y: number }, codexOnly?: boolean) => void;

export function tabMenuItems(tab: TabRecord, tabCount: number, codex: CodexFacts = codexFacts(undefined, tab.id)): MenuItem[] {
  const duplicable = !isSettingsTab(tab) && !isEditorTab(tab);
  const items: MenuItem[] = [];
  if (duplicable) items.push({ type: "action", label: "duplicateTab", action: "duplicate" });
  const windowItems: MenuItem[] = [{ type: "action", label: "moveTabToWindow", action: "move" }];
  if (duplicable) windowItems.push({ type: "action", label: "duplicateTabToWindow", action: "duplicate-window" });
  items.push({ type: "submenu", label: "tabNewWindow", items: windowItems });
  items.push({ type: "submenu", label: "codexTitle", items: codexMenuItems(codex) });
  items.push({ type: "separator" });
  items.push({ type: "action", label: "closeThisTab", action: "close" });
  if (tabCount > 1) items.push({ type: "action", label: "closeOtherTabs", action: "close-others" });
  return items;
}

async function runCodexAction(handler: CodexTabHandler | undefined, tabId: string, action: CodexTabAction): Promise<void> {
  try {
    await handler?.action(tabId, action);
    if (action === "copy") showNotice("codexCopied");
  } catch (error) {
    if (handler) showNoticeText(handler.errorText(error));
  }
}

export function createTabMenu(host: TabMenuHost): OpenTabMenu {
  let generation = 0;
  let closeOpen: (() => void) | undefined;
  onLanguageChange(() => {
    generation += 1;
    closeOpen?.();
  });
  return (tabId, point, codexOnly = false) => {
    if (!host.actionable(tabId)) return;
    const tab = host.tabs().find((one) => one.id === tabId);
    if (!tab) return;
    generation += 1;
    const opened = generation;
    closeOpen?.();
    const facts = codexFacts(host.codexHandler?.(), tabId);
    const stateKey = codexStateKey(host.codexHandler?.(), tabId);
    closeOpen = openMenu(
      codexOnly ? codexMenuItems(facts) : tabMenuItems(tab, host.tabs().length, facts),
      point,
      (action) => {
        if (opened !== generation || !host.actionable(tabId)) return;
        if (action === "duplicate") host.duplicate(tabId);
        else if (action === "duplicate-window") host.duplicate(tabId, true);
        else if (action === "move") host.move(tabId);
        else if (action === "close") host.close(tabId);
        else if (action === "close-others") host.closeOthers(tabId);
        else if (action === "settings") window.dispatchEvent(new Event("kestrovan:codex-settings"));
        else if (!isCodexAction(action)) return;
        else if (codexStateKey(host.codexHandler?.(), tabId) !== stateKey) showNotice("codexTabMenuChanged");
        else detach(runCodexAction(host.codexHandler?.(), tabId, action), "Unable to run the Codex action");
      },
      codexOnly ? "codexTitle" : "tabActions",
    );
  };
}
