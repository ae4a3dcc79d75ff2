// What the parts of one library sidebar share: its options, texts and save.
import type { LibraryAction } from "../library";
import type { LibrarySidebarOptions, LibraryView, MessageSlot } from "./sidebar-types";
import { errorText } from "../support/core/error-text";
import { REJECTIONS } from "../platform/commands";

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

export function errorSlot(error: unknown): MessageSlot {
  const code = errorText(error);
  if (code === REJECTIONS.secretsNotRemoved) return "secretsNotRemoved";
  return code === REJECTIONS.missingItem ? "commandMissing" : "commandStorageError";
}

export function showError(line: HTMLElement, text: string): void {
  line.textContent = text;
  line.hidden = false;
}

export function hideError(line: HTMLElement): void {
  line.textContent = "";
  line.hidden = true;
}
