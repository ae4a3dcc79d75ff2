// The library sidebar's rules about what a user may do and what it changes, without the
// DOM: when edits and moves are open, the folders listed, a folder's menu, a duplicate,
// the bound name of a folder and the heading's fold-all toggle.
import type { LibraryAction } from "../../library/core/actions";
import type { LibraryIconName } from "../../widgets/core/icons";
import type { LibraryItem, LibraryView } from "./library-view";
import { folderBinding, foldersInScope, type ActionRecord, type ItemScope } from "./sidebar-rows";
import type { SidebarState } from "./sidebar-state";

type Folder = LibraryView["folders"][number];

// Edits, moves and saves wait for a save under way, and stop for a library that could not be read.
export function mayChange(state: Pick<SidebarState, "saving" | "loadFailed">): boolean {
  return !state.saving && !state.loadFailed;
}

// A drag starts only while nothing is saved and no search narrows the list.
export function mayDrag(state: Pick<SidebarState, "saving">, searching: boolean): boolean {
  return !state.saving && !searching;
}

// With a folder scope, the folders of the active server unless all are asked for.
export function shownFolders(folders: Folder[], scope: ItemScope | undefined, showAll: boolean): Folder[] {
  if (scope === undefined || showAll) return folders;
  return foldersInScope(folders, scope);
}

export type FolderMenuEntry = "new" | "edit" | "up" | "down" | "delete";

export const FOLDER_MENU: readonly FolderMenuEntry[] = ["new", "edit", "up", "down", "delete"];

// A duplicate is a new item with the same fields under a fresh id.
export function duplicateAction(item: LibraryItem, id: string): LibraryAction {
  return { type: "save-command", create: true, item: { ...item, id } };
}

// The name a bound folder shows for what it is bound to; a binding whose target is gone,
// or whose list cannot be read, shows as missing.
export function boundName(
  folder: Folder,
  lists: { servers: () => Array<{ id: string; name: string }>; folders: () => Array<{ id: string; name: string }> },
  missing: string,
): string | undefined {
  const binding = folderBinding(folder);
  if (!binding) return undefined;
  try {
    const entries = binding.kind === "server" ? lists.servers() : lists.folders();
    return entries.find((entry) => entry.id === binding.id)?.name ?? missing;
  } catch {
    return missing;
  }
}

// The heading's toggle folds every drawn folder once all are open, and opens them otherwise.
export function foldAllToggle(
  drawn: number,
  everyOpen: boolean,
  loadFailed: boolean,
): { action: "collapseAllFolders" | "expandAllFolders"; icon: LibraryIconName; disabled: boolean } {
  return {
    action: everyOpen ? "collapseAllFolders" : "expandAllFolders",
    icon: everyOpen ? "collapseAll" : "expandAll",
    disabled: drawn === 0 || loadFailed,
  };
}

// A preview row's play button runs the library's execute action, off without a connection.
export function playAction(actions: readonly ActionRecord[]): { action: ActionRecord | undefined; disabled: boolean } {
  const action = actions.find((entry) => entry.key === "executeCommand");
  return { action, disabled: !action || action.disabled };
}

// A server row's connect button, when the library offers one.
export function connectAction(actions: readonly ActionRecord[]): ActionRecord | undefined {
  return actions.find((entry) => entry.key === "connectServer");
}
