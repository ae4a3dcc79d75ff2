// Draws the tab strip from the tab list: one tab element per record, the
// panel's labelling, and the indicator that joins the active tab to the panel.
import { translate } from "../i18n";
import { iconMarkup } from "../widgets/core/icons";
import { isExistingServerEditor, isSettingsTab, shownTitle, tabLabel, type TabRecord } from "./core/tab-record";

export interface StripElements {
  strip: HTMLElement;
  newTab: HTMLButtonElement | null;
  panel: HTMLElement | null;
  settingsPage: HTMLElement | null;
}

export interface StripState {
  tabs: readonly TabRecord[];
  activeId: string | null;
  busy: boolean;
  draggingId: string | null;
  closeIcon: string;
}

export function findStripElements(): StripElements {
  const strip = document.getElementById("terminal-tabs");
  if (!strip) throw new Error("The tab strip is missing.");
  return {
    strip,
    newTab: document.getElementById("new-terminal") as HTMLButtonElement | null,
    panel: document.getElementById("terminal-panel"),
    settingsPage: document.getElementById("settings-page"),
  };
}

function tabElement(tab: TabRecord, state: StripState): HTMLElement {
  const active = tab.id === state.activeId;
  const element = document.createElement("div");
  element.className = "terminal-tab";
  if (active) element.classList.add("active");
  if (tab.id === state.draggingId) element.classList.add("dragging");
  element.dataset.tabId = tab.id;
  element.setAttribute("role", "presentation");

  const label = tabLabel(tab);
  const select = document.createElement("button");
  select.type = "button";
  select.className = "tab-select";
  select.id = `terminal-tab-${tab.id}`;
  select.setAttribute("role", "tab");
  select.setAttribute("aria-selected", active ? "true" : "false");
  select.setAttribute("aria-controls", "terminal-panel");
  select.setAttribute("aria-label", label);
  select.title = label;
  select.tabIndex = active ? 0 : -1;
  if (isExistingServerEditor(tab)) {
    const icon = document.createElement("span");
    icon.className = "tab-editor-icon";
    icon.setAttribute("aria-hidden", "true");
    icon.innerHTML = iconMarkup("servers") + iconMarkup("edit");
    select.append(icon);
  }
  const title = document.createElement("span");
  title.className = "tab-title";
  title.textContent = shownTitle(tab);
  select.append(title);

  const close = document.createElement("button");
  close.type = "button";
  close.className = "tab-close";
  const closeText = isSettingsTab(tab) ? translate("closeSettings") : translate("closeTerminal", { title: label });
  close.setAttribute("aria-label", closeText);
  close.title = closeText;
  close.tabIndex = active ? 0 : -1;
  close.disabled = state.busy;
  close.innerHTML = state.closeIcon;

  element.append(select, close);
  return element;
}

export function drawStrip(elements: StripElements, state: StripState, moveFocus: boolean, scroll: boolean): void {
  const { strip, newTab, panel, settingsPage } = elements;
  const workspace = panel?.parentElement;
  workspace?.classList.remove("first-tab-hovered");
  const active = state.tabs.find((tab) => tab.id === state.activeId);
  panel?.classList.toggle("first-tab-active", active !== undefined && state.tabs[0] === active);
  if (settingsPage) settingsPage.hidden = !(active && isSettingsTab(active));

  // Redrawing replaces the buttons: one that had the focus hands it to its replacement.
  const focused = document.activeElement;
  const focusedId = strip.contains(focused) && focused instanceof HTMLElement ? focused.id : "";
  strip.replaceChildren(...state.tabs.map((tab) => tabElement(tab, state)));
  if (focusedId && !moveFocus) document.getElementById(focusedId)?.focus({ preventScroll: true });
  if (newTab) newTab.disabled = state.busy;
  strip.setAttribute("aria-busy", state.busy ? "true" : "false");

  if (active) {
    const button = document.getElementById(`terminal-tab-${active.id}`);
    panel?.setAttribute("aria-labelledby", `terminal-tab-${active.id}`);
    panel?.removeAttribute("aria-label");
    if (moveFocus) button?.focus({ preventScroll: true });
    if (scroll) revealActiveTab(elements, active.id);
  } else {
    panel?.removeAttribute("aria-labelledby");
    panel?.setAttribute("aria-label", translate("workspace"));
    if (moveFocus) newTab?.focus();
  }
  updateIndicator(elements, state.activeId);
}

// Scrolls the strip, as little as it can, so that the active tab is whole in view.
export function revealActiveTab(elements: StripElements, activeId: string | null): void {
  const tab = [...elements.strip.children].find((child) => (child as HTMLElement).dataset.tabId === activeId);
  tab?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
}

export function updateIndicator(elements: StripElements, activeId: string | null): void {
  const { strip, panel } = elements;
  if (!panel) return;
  const element = activeId
    ? ([...strip.children].find((child) => (child as HTMLElement).dataset.tabId === activeId) as HTMLElement | undefined)
    : undefined;
  if (!element) {
    panel.style.setProperty("--active-tab-left", "0px");
    panel.style.setProperty("--active-tab-width", "0px");
    return;
  }
  const tab = element.getBoundingClientRect();
  const area = panel.getBoundingClientRect();
  const left = Math.max(0, tab.left - area.left - 8);
  const right = Math.min(tab.right - area.left + 8, area.width);
  panel.style.setProperty("--active-tab-left", `${left}px`);
  panel.style.setProperty("--active-tab-width", `${Math.max(0, right - left)}px`);
}
