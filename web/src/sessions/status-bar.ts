// The window's status line and its connection-log button, showing the active tab's page.
import { translate } from "../i18n";
import type { TabManager } from "../tabs/core/tab-manager-types";
import type { SessionPage } from "./session-page";

export interface SessionStatusBar {
  refresh(): void;
}

export function createSessionStatusBar(
  tabs: Pick<TabManager, "getActive">,
  pageOf: (tabId: string) => SessionPage | undefined,
): SessionStatusBar {
  const logToggle = document.getElementById("toggle-connection-log");
  const activePage = (): SessionPage | undefined => {
    const active = tabs.getActive();
    return active ? pageOf(active.id) : undefined;
  };

  function refresh(): void {
    const page = activePage();
    const text = document.querySelector<HTMLElement>("#status-bar > span");
    if (text) text.textContent = page ? page.status() : translate("noConnection");
    if (!logToggle) return;
    logToggle.hidden = !page;
    logToggle.textContent = translate("sshConnectionLog");
    logToggle.setAttribute("aria-expanded", String(page?.logOpen() ?? false));
    if (page) logToggle.setAttribute("aria-controls", page.logId);
    else logToggle.removeAttribute("aria-controls");
  }

  logToggle?.addEventListener("click", () => {
    const page = activePage();
    if (!page) return;
    page.toggleLog();
    refresh();
  });

  return { refresh };
}
