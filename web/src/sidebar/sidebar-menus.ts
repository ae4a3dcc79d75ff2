// The sidebar's menus: an item's and a folder's entries, opened from their button, by the
// context menu, or by Ctrl+click on Apple keyboards.
import { isApplePlatform } from "../support/key-guards";
import type { SidebarMenu, MenuEntry } from "./sidebar-menu";
import type { ActionRecord, LibraryItem, MessageSlot } from "./sidebar-types";
import { itemMenuEntries, type ItemMenuEntry } from "./core/sidebar-rows";
import { FOLDER_MENU, type FolderMenuEntry } from "./core/sidebar-actions";

export interface MenusHost {
  menu: SidebarMenu;
  text(slot: MessageSlot | string): string;
  actions(item: LibraryItem): ActionRecord[];
  allowDuplicate: boolean;
  openEditor(itemId: string | undefined, folderId: string | null): void;
  editFolder(folderId?: string): void;
  moveItem(item: LibraryItem, step: -1 | 1): void;
  moveFolder(folderId: string, step: -1 | 1): void;
  duplicate(item: LibraryItem): void;
  openDelete(kind: "item" | "folder", id: string): void;
}

export interface SidebarMenus {
  itemMenu: (item: LibraryItem) => MenuEntry[];
  folderMenu: (folderId: string) => MenuEntry[];
  bindContextMenu: (element: HTMLElement, anchor: HTMLElement, entries: () => MenuEntry[]) => void;
}

export function createSidebarMenus(host: MenusHost): SidebarMenus {
  const text = (slot: MessageSlot | string): string => host.text(slot);
  const openEditor = (itemId: string | undefined, folderId: string | null): void => host.openEditor(itemId, folderId);
  const editFolder = (folderId?: string): void => host.editFolder(folderId);
  const moveItem = (item: LibraryItem, step: -1 | 1): void => host.moveItem(item, step);
  const moveFolder = (folderId: string, step: -1 | 1): void => host.moveFolder(folderId, step);
  const duplicate = (item: LibraryItem): void => host.duplicate(item);

  const itemMenuEntry = (item: LibraryItem, entry: ItemMenuEntry): MenuEntry => {
    switch (entry.kind) {
      case "edit":
        return { label: text("editSavedCommand"), run: () => openEditor(item.id, item.folderId) };
      case "action":
        return { label: text(entry.action.key), run: entry.action.run };
      case "duplicate":
        return { label: text("duplicateCommand"), run: () => duplicate(item) };
      case "up":
        return { label: text("moveCommandUp"), run: () => moveItem(item, -1) };
      case "down":
        return { label: text("moveCommandDown"), run: () => moveItem(item, 1) };
      case "delete":
        return { label: text("deleteSavedCommand"), destructive: true, run: () => host.openDelete("item", item.id) };
    }
  };
  const itemMenu = (item: LibraryItem): MenuEntry[] =>
    itemMenuEntries(host.actions(item) ?? [], host.allowDuplicate).map((entry) =>
      itemMenuEntry(item, entry),
    );

  const folderMenuEntry = (folderId: string, entry: FolderMenuEntry): MenuEntry => {
    switch (entry) {
      case "new":
        return { label: text("newSavedCommand"), run: () => openEditor(undefined, folderId) };
      case "edit":
        return { label: text("editCommandFolder"), run: () => editFolder(folderId) };
      case "up":
        return { label: text("moveCommandUp"), run: () => moveFolder(folderId, -1) };
      case "down":
        return { label: text("moveCommandDown"), run: () => moveFolder(folderId, 1) };
      case "delete":
        return { label: text("deleteCommandFolder"), destructive: true, run: () => host.openDelete("folder", folderId) };
    }
  };
  const folderMenu = (folderId: string): MenuEntry[] => FOLDER_MENU.map((entry) => folderMenuEntry(folderId, entry));

  const bindContextMenu = (element: HTMLElement, anchor: HTMLElement, entries: () => MenuEntry[]): void => {
    element.addEventListener("contextmenu", (event) => {
      event.preventDefault();
      host.menu.open(anchor, entries());
    });
    element.addEventListener("click", (event) => {
      if (event.ctrlKey && isApplePlatform(navigator.platform)) {
        event.preventDefault();
        event.stopPropagation();
        host.menu.open(anchor, entries());
      }
    });
  };

  return { itemMenu, folderMenu, bindContextMenu };
}
