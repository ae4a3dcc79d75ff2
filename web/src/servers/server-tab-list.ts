// Under every server row of the servers sidebar: that server's open terminal tabs in all
// windows. Each window reports its own tabs to the back end and keeps the newest merged
// list the back end announces; a line of another window acts through its owner.
import { onLanguageChange, translate } from "../i18n";
import { EVENTS, currentWindow, invoke, isInsideShell, listen } from "../platform";
import { isLocked } from "../security/security-state";
import { detach } from "../support/detach";
import type { TabManager } from "../tabs/core/tab-manager-types";
import { iconMarkup } from "../widgets/core/icons";
import { showNotice } from "../widgets/notice";
import {
  groupEntries,
  lineLabel,
  localEntries,
  newerSnapshot,
  reportedTabs,
  type ServerTabAction,
  type ServerTabEntry,
  type ServerTabSnapshot,
} from "./core/server-tab-entries";

export interface ServerTabList {
  decorateItem: (item: { id: string; name: string }, element: HTMLElement) => void;
  redraw: () => void;
  start(): Promise<void>;
}

export function createServerTabList(tabs: TabManager, root: () => HTMLElement | null): ServerTabList {
  const label = isInsideShell() ? currentWindow().label : "preview";
  let held: ServerTabSnapshot = { revision: -1, entries: [] };
  let sequence = 0;
  let lastSent: string | undefined;
  let ready = false;

  const accept = (snapshot: ServerTabSnapshot | null | undefined): void => {
    if (!newerSnapshot(held, snapshot)) return;
    held = snapshot;
    redraw();
  };

  const refreshFromBackEnd = async (): Promise<void> => {
    try {
      accept(await invoke("list_server_tabs"));
    } catch {
      // The list stays as it was.
    }
  };

  const report = (): void => {
    const tabsNow = reportedTabs(tabs.getTabs(), label);
    const text = JSON.stringify(tabsNow);
    if (text === lastSent) return;
    lastSent = text;
    sequence += 1;
    invoke("sync_server_tabs", { sequence, tabs: tabsNow }).then(accept, () => {
      lastSent = undefined;
    });
  };

  const act = async (entry: ServerTabEntry, action: ServerTabAction): Promise<void> => {
    if (isLocked()) return;
    if (entry.window === label) {
      if (action === "activate") tabs.select(entry.id);
      else await tabs.close(entry.id);
      return;
    }
    try {
      await invoke("server_tab_action", { owner: entry.window, id: entry.id, action });
    } catch {
      showNotice("serverTabUnavailable");
      await refreshFromBackEnd();
    }
  };

  const line = (entry: ServerTabEntry, current: boolean): HTMLElement => {
    const row = document.createElement("div");
    row.className = current ? "server-tab-row current" : "server-tab-row";
    row.dataset.entry = `${entry.window}:${entry.id}`;
    const text = lineLabel(entry, label);
    const activate = document.createElement("button");
    activate.type = "button";
    activate.className = "server-tab-activate";
    activate.textContent = text;
    if (current) {
      activate.setAttribute("aria-label", `${text}, ${translate("currentServerTab")}`);
      activate.setAttribute("aria-current", "true");
    }
    activate.addEventListener("click", () => detach(act(entry, "activate"), "Unable to activate the tab"));
    const close = document.createElement("button");
    close.type = "button";
    close.className = "server-tab-close";
    close.innerHTML = iconMarkup("close");
    close.setAttribute("aria-label", translate("closeTerminal", { title: text }));
    close.addEventListener("click", () => detach(act(entry, "close"), "Unable to close the tab"));
    row.append(activate, close);
    return row;
  };

  function redraw(): void {
    const sidebar = root();
    if (!sidebar) return;
    const groups = groupEntries(localEntries(tabs.getTabs(), label), held, label);
    const active = tabs.getActive()?.id;
    for (const row of sidebar.querySelectorAll<HTMLElement>(".server-bookmark")) {
      const item = row.querySelector<HTMLElement>(".saved-command");
      const badge = row.querySelector<HTMLElement>(".server-tabs-count");
      if (!item || !badge) continue;
      row.dataset.serverId = item.dataset.serverId;
      row.dataset.serverName = item.dataset.serverName;
      let list = row.nextElementSibling;
      if (!(list instanceof HTMLElement) || !list.classList.contains("server-tabs-list")) {
        list = document.createElement("div");
        list.className = "server-tabs-list";
        list.setAttribute("role", "group");
        row.after(list);
      }
      if (!(list instanceof HTMLElement)) continue;
      const group = groups.get(item.dataset.serverId ?? "") ?? [];
      const name = item.dataset.serverName ?? "";
      badge.hidden = list.hidden = group.length === 0;
      badge.textContent = String(group.length);
      badge.setAttribute("aria-label", translate("showServerTabs", { name, count: group.length }));
      list.setAttribute("aria-label", translate("serverOpenConnections", { name }));
      const focused = document.activeElement;
      const focusedRow = focused instanceof HTMLElement && list.contains(focused) ? focused.closest<HTMLElement>(".server-tab-row") : null;
      const focusKey = focusedRow?.dataset.entry;
      const focusClass = focused instanceof HTMLElement && focused.classList.contains("server-tab-close") ? "server-tab-close" : "server-tab-activate";
      list.replaceChildren(...group.map((entry) => line(entry, entry.window === label && entry.id === active)));
      if (focusKey) {
        const again = [...list.querySelectorAll<HTMLElement>(".server-tab-row")].find((one) => one.dataset.entry === focusKey);
        again?.querySelector<HTMLElement>(`.${focusClass}`)?.focus({ preventScroll: true });
      }
    }
  }

  // The sidebar wraps the row in its "server-bookmark" after this; the list after the
  // wrapper is added by the redraw that follows every render.
  const decorateItem = (item: { id: string; name: string }, element: HTMLElement): void => {
    element.dataset.serverId = item.id;
    element.dataset.serverName = item.name;
    const badge = document.createElement("span");
    badge.className = "server-tabs-count";
    badge.hidden = true;
    element.append(badge);
  };

  const start = async (): Promise<void> => {
    tabs.onChange(() => {
      if (ready) report();
      redraw();
    });
    onLanguageChange(redraw);
    if (!isInsideShell()) return;
    try {
      await listen<ServerTabSnapshot>(EVENTS.serverTabsChanged, ({ payload }) => accept(payload));
      await listen<{ id: string; action: ServerTabAction }>(EVENTS.serverTabAction, ({ payload }) => {
        if (isLocked()) return;
        const tab = tabs.getTabs().find((one) => one.id === payload.id);
        if (!tab?.serverId) return;
        if (payload.action === "activate") tabs.select(tab.id);
        else detach(tabs.close(tab.id), "Unable to close the tab");
      });
      ready = true;
      report();
      await refreshFromBackEnd();
    } catch {
      // The sidebar works without the lists.
    }
  };

  return { decorateItem, redraw, start };
}
