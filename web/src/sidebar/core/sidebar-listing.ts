// Which folder groups and items a library sidebar shows for a search, and the
// library actions that move an item or a folder one place up or down.
import type { LibraryAction } from "../../library/core/actions";
import type { LibraryItem, LibraryView } from "./library-view";

// The group of items without a folder is keyed by the empty text.
export const NO_FOLDER = "";

export interface ListedGroup {
  key: string;
  folderId: string | null;
  name: string;
  items: LibraryItem[];
}

function lower(text: string): string {
  return text.toLocaleLowerCase();
}

export function normalizedQuery(text: string): string {
  return lower(text.trim());
}

// The group without a folder comes first; a folder whose name matches keeps all
// its items, another keeps the items that match and is left out when none do.
export function listGroups(
  view: LibraryView,
  folders: LibraryView["folders"],
  query: string,
  nameOf: (folderId: string | null) => string,
): ListedGroup[] {
  const groups: ListedGroup[] = [];
  for (const folderId of [null, ...folders.map((folder) => folder.id)]) {
    const name = nameOf(folderId);
    let items = view.commands.filter((item) => item.folderId === folderId);
    if (query !== "" && !lower(name).includes(query)) {
      items = items.filter((item) =>
        [item.name, item.command, item.description].some((field) => lower(field).includes(query)),
      );
      if (items.length === 0) continue;
    }
    groups.push({ key: folderId ?? NO_FOLDER, folderId, name, items });
  }
  return groups;
}

// The sibling to move in front of, null for the end, undefined when it cannot move.
function neighbourBefore<T extends { id: string }>(
  siblings: readonly T[],
  id: string,
  step: -1 | 1,
): T | null | undefined {
  const index = siblings.findIndex((entry) => entry.id === id);
  if (index < 0 || (step < 0 && index === 0) || (step > 0 && index === siblings.length - 1)) return undefined;
  return (step < 0 ? siblings[index - 1] : siblings[index + 2]) ?? null;
}

// Undefined when the item cannot move that way.
export function itemMoveAction(view: LibraryView, item: LibraryItem, step: -1 | 1): LibraryAction | undefined {
  const siblings = view.commands.filter((entry) => entry.folderId === item.folderId);
  const before = neighbourBefore(siblings, item.id, step);
  if (before === undefined) return undefined;
  const action: LibraryAction = { type: "move-command", id: item.id, folderId: item.folderId };
  if (before) action.beforeId = before.id;
  return action;
}

export function folderMoveAction(
  folders: LibraryView["folders"],
  folderId: string,
  step: -1 | 1,
): LibraryAction | undefined {
  const before = neighbourBefore(folders, folderId, step);
  if (before === undefined) return undefined;
  const action: LibraryAction = { type: "move-folder", id: folderId };
  if (before) action.beforeId = before.id;
  return action;
}
