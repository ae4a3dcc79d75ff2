// The strip's pointer and keyboard input and the window's tab keys bound to the tab
// manager, with the strip's bounds reported as they change and a redraw per language.
import { onLanguageChange } from "../i18n";
import { watchStripBounds } from "./strip-geometry";
import { installStripInput, type StripActions } from "./strip-input";
import { installTabKeys } from "./tab-keys";
import { revealActiveTab, updateIndicator, type StripElements } from "./tab-strip-view";

export interface StripBindings extends Omit<StripActions, "indicator" | "reveal"> {
  draw(): void;
}

export function bindTabStrip(elements: StripElements, actions: StripBindings): void {
  installStripInput(elements, {
    tabs: () => actions.tabs(),
    activeId: () => actions.activeId(),
    blocked: () => actions.blocked(),
    select: (tabId) => actions.select(tabId),
    close: (tabId) => actions.close(tabId),
    newTab: () => actions.newTab(),
    indicator: () => updateIndicator(elements, actions.activeId()),
    reveal: () => revealActiveTab(elements, actions.activeId()),
    menu: (tabId, point) => actions.menu(tabId, point),
  });
  installTabKeys({
    tabs: () => actions.tabs(),
    activeId: () => actions.activeId(),
    select: (tabId) => actions.select(tabId),
    close: (tabId) => actions.close(tabId),
  });
  watchStripBounds(elements.strip);
  onLanguageChange(() => actions.draw());
}
