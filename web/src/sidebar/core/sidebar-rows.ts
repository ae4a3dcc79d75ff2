// The library sidebar's rules that need no DOM: the folders shown for the active server,
// what a folder is bound to and the heading that names it, a row's name on one line and
// the entries of an item's menu.
import type { TranslationKey } from "../../i18n/core/catalogue";
import { commandDisplayName, folderInScope } from "../../library/core/record-operations";
import type { LibraryIconName } from "../../widgets/core/icons";
import type { LibraryItem, LibraryView } from "./library-view";

export interface ItemScope {
  serverId?: string;
  serverFolderId?: string;
}

export interface ActionRecord {
  key: TranslationKey;
  icon: LibraryIconName;
  disabled: boolean;
  run: () => void;
}

type Folder = LibraryView["folders"][number];

// The folders of the active server and its server folder, and those bound to none.
export function foldersInScope(folders: readonly Folder[], scope: ItemScope): Folder[] {
  return folders.filter((folder) => folderInScope(folder, scope.serverId, scope.serverFolderId));
}

// What a folder is bound to: a saved server or a server folder.
export function folderBinding(folder: Folder): { kind: "server" | "folder"; id: string } | undefined {
  if (folder.serverId !== undefined) return { kind: "server", id: folder.serverId };
  if (folder.serverFolderId !== undefined) return { kind: "folder", id: folder.serverFolderId };
  return undefined;
}

// With every folder shown, a bound folder's heading names what it is bound to.
export function folderHeading(name: string, bound: string | undefined, showAll: boolean): string {
  return showAll && bound !== undefined ? `${name} · ${bound}` : name;
}

// A row shows its item's name on one line.
export function rowName(item: LibraryItem): string {
  return commandDisplayName(item).replace(/\s*[\r\n]+\s*/g, " ");
}

export type ItemMenuEntry =
  | { kind: "edit" | "duplicate" | "up" | "down" | "delete" }
  | { kind: "action"; action: ActionRecord };

// Edit first; then the library's own actions that may run, but its own edit entry; then
// duplicate (where allowed), the moves and delete.
export function itemMenuEntries(actions: readonly ActionRecord[], allowDuplicate: boolean): ItemMenuEntry[] {
  const entries: ItemMenuEntry[] = [{ kind: "edit" }];
  for (const action of actions) if (!action.disabled && action.key !== "editServer") entries.push({ kind: "action", action });
  if (allowDuplicate) entries.push({ kind: "duplicate" });
  entries.push({ kind: "up" }, { kind: "down" }, { kind: "delete" });
  return entries;
}
