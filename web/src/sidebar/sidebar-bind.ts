// The library sidebar's heading, search, scope filter and list bound to what the sidebar
// does with them, with the library's and the language's changes.
import { onLanguageChange } from "../i18n";
import { SIDEBAR_MODE_CHANGED } from "../support/events";
import type { SidebarSkeleton } from "./sidebar-skeleton";
import type { LibrarySidebarOptions } from "./sidebar-types";

export interface SidebarControls {
  toggleAll(): void;
  searchChanged(): void;
  draw(): void;
  addFolder(): void;
  closeMenu(): void;
  load(): void;
  // The language changed: everything is drawn again, the dialogs too.
  retranslate(): void;
}

export function bindSidebar(root: HTMLElement, skeleton: SidebarSkeleton, options: LibrarySidebarOptions, controls: SidebarControls): void {
  skeleton.headingToggle.addEventListener("click", () => controls.toggleAll());
  skeleton.searchField.addEventListener("input", () => controls.searchChanged());
  skeleton.scopeBox.addEventListener("change", () => controls.draw());
  skeleton.addFolder.addEventListener("click", () => controls.addFolder());
  skeleton.list.addEventListener("scroll", () => controls.closeMenu());
  window.addEventListener(SIDEBAR_MODE_CHANGED, () => {
    if (root.closest("[hidden]")) controls.closeMenu();
  });
  options.subscribe(() => controls.load());
  options.onContextChange?.(() => controls.draw());
  onLanguageChange(() => controls.retranslate());
}
