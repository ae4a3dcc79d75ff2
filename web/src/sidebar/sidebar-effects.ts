// The library sidebar's changes to its library: each saved through the sidebar's owner,
// one at a time, with its failure shown on the line that asked for it.
import type { LibraryAction } from "../library";
import { detach } from "../support/detach";
import { hideError, showError } from "./sidebar-context";
import type { LibraryItem, LibrarySidebarOptions, LibraryView, MessageSlot } from "./sidebar-types";
import { errorSlot, failureOnAskedLine } from "./core/save-failure";
import { folderMoveAction, itemMoveAction } from "./core/sidebar-listing";
import { duplicateAction, mayChange } from "./core/sidebar-actions";
import type { SidebarInput, SidebarState } from "./core/sidebar-state";

export interface SidebarEffectsHost {
  options: LibrarySidebarOptions;
  errorLine: HTMLElement;
  state(): SidebarState;
  apply(input: SidebarInput): void;
  text(slot: MessageSlot | string): string;
  draw(): void;
  // The dialogs wait while a save runs.
  setBusy(busy: boolean): void;
  visibleFolders(): LibraryView["folders"];
}

export interface SidebarEffects {
  save: (action: LibraryAction, line?: HTMLElement) => Promise<boolean>;
  moveItem: (item: LibraryItem, step: -1 | 1) => void;
  moveFolder: (folderId: string, step: -1 | 1) => void;
  duplicate: (item: LibraryItem) => void;
}

export function createSidebarEffects(host: SidebarEffectsHost): SidebarEffects {
  const { errorLine } = host;
  const text = (slot: MessageSlot | string): string => host.text(slot);

  async function save(action: LibraryAction, line: HTMLElement = errorLine): Promise<boolean> {
    if (!mayChange(host.state())) return false;
    host.apply({ type: "save-started" });
    host.setBusy(true);
    try {
      host.apply({ type: "saved", view: await host.options.save(action) });
      hideError(errorLine);
      hideError(line);
      host.draw();
      return true;
    } catch (error) {
      showError(failureOnAskedLine(line.closest("dialog")) ? line : errorLine, text(errorSlot(error)));
      return false;
    } finally {
      host.apply({ type: "save-ended" });
      host.setBusy(false);
    }
  }

  const moveItem = (item: LibraryItem, step: -1 | 1): void => {
    const action = itemMoveAction(host.state().view, item, step);
    if (action) detach(save(action), "Unable to save the command library");
  };

  const moveFolder = (folderId: string, step: -1 | 1): void => {
    const action = folderMoveAction(host.visibleFolders(), folderId, step);
    if (action) detach(save(action), "Unable to save the command library");
  };

  const duplicate = (item: LibraryItem): void => {
    if (host.options.duplicateItem) {
      host.options.duplicateItem(item.id).then(
        () => hideError(errorLine),
        (error: unknown) => showError(errorLine, text(errorSlot(error))),
      );
      return;
    }
    detach(save(duplicateAction(item, crypto.randomUUID())), "Unable to save the command library");
  };

  return { save, moveItem, moveFolder, duplicate };
}
