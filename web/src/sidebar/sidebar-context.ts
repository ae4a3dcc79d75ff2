// What the parts of one library sidebar share: its options, texts and save.
import type { LibraryAction } from "../library";
import type { LibrarySidebarOptions, LibraryView, MessageSlot } from "./sidebar-types";

export interface SidebarContext {
  readonly options: LibrarySidebarOptions;
  text(slot: MessageSlot | string, values?: Record<string, string | number>): string;
  view(): LibraryView;
  // Resolves true when the action was saved; shows a failure in `errorLine`.
  save(action: LibraryAction, errorLine?: HTMLElement): Promise<boolean>;
  saving(): boolean;
  loadFailed(): boolean;
  searchActive(): boolean;
  clearSearch(): void;
}

export function showError(line: HTMLElement, text: string): void {
  line.textContent = text;
  line.hidden = false;
}

export function hideError(line: HTMLElement): void {
  line.textContent = "";
  line.hidden = true;
}
