// One folder group of a library sidebar: its toggle with name, count and binding mark, its
// new-item and menu buttons, and its rows while open.
import { libraryIconMarkup } from "../widgets/core/icons";
import { makeElement } from "../widgets/elements";
import type { MenuEntry } from "./sidebar-menu";
import { drawRow, type RowContext } from "./sidebar-row";
import type { LibraryItem, LibraryView } from "./sidebar-types";

export interface GroupContext {
  rows: RowContext;
  loadFailed: () => boolean;
  boundName: (folder: LibraryView["folders"][number]) => string | undefined;
  folderMenu: (folderId: string) => MenuEntry[];
  toggleFolder: (key: string) => void;
  newItem: (folderId: string | null) => void;
}

export interface DrawnGroup {
  key: string;
  folderId: string | null;
  name: string;
  items: LibraryItem[];
}

function folderToggle(context: GroupContext, group: DrawnGroup, folder: LibraryView["folders"][number] | undefined, open: boolean): HTMLButtonElement {
  const { prefix, text, tooltip } = context.rows;
  const toggle = makeElement("button", "command-folder-toggle");
  toggle.type = "button";
  toggle.id = `${prefix}-folder-${group.folderId ?? "default"}`;
  toggle.setAttribute("aria-expanded", String(open));
  toggle.setAttribute("aria-controls", `${toggle.id}-commands`);
  const chevron = makeElement("span", open ? "command-chevron expanded" : "command-chevron");
  chevron.innerHTML = libraryIconMarkup("chevron");
  const icon = makeElement("span", "command-folder-icon");
  icon.innerHTML = libraryIconMarkup("folder");
  const nameSpan = makeElement("span", "command-folder-name", group.name);
  const count = makeElement("span", "command-count", String(group.items.length));
  toggle.append(chevron, icon, nameSpan, count);
  const bound = folder ? context.boundName(folder) : undefined;
  if (folder && bound !== undefined) {
    const mark = makeElement("span", "command-scope-mark");
    mark.innerHTML = libraryIconMarkup(folder.serverId !== undefined ? "server" : "folder");
    mark.setAttribute("aria-label", `${text("commandFolderServer")}: ${bound}`);
    mark.setAttribute("role", "img");
    toggle.append(mark);
  }
  tooltip.bind(toggle, nameSpan);
  toggle.addEventListener("click", () => context.toggleFolder(group.key));
  return toggle;
}

export function drawGroup(context: GroupContext, group: DrawnGroup, folders: LibraryView["folders"], open: boolean): HTMLElement {
  const { text, iconButton, openMenu, bindContextMenu } = context.rows;
  const { key, folderId, name, items } = group;
  const section = makeElement("section", open ? "command-group expanded" : "command-group");
  section.dataset.folderKey = key;
  const folderRow = makeElement("div", "command-folder-row");
  if (folderId !== null) folderRow.dataset.folderId = folderId;
  const folder = folderId === null ? undefined : folders.find((entry) => entry.id === folderId);
  const toggle = folderToggle(context, group, folder, open);
  const children = makeElement("div", "command-children");
  children.id = `${toggle.id}-commands`;
  const plus = iconButton("newSavedCommand", "plus", () => context.newItem(folderId), `${text("newSavedCommand")} — ${name}`);
  plus.disabled = context.loadFailed();
  folderRow.append(toggle, plus);
  if (folderId !== null) {
    const more = iconButton("folderActions", "more", () => openMenu(more, context.folderMenu(folderId)));
    more.classList.add("command-folder-more");
    more.setAttribute("aria-haspopup", "menu");
    folderRow.append(more);
    bindContextMenu(folderRow, more, () => context.folderMenu(folderId));
  }
  if (open) {
    if (items.length === 0) children.append(makeElement("p", "command-empty-folder", text("emptyCommandFolder")));
    for (const item of items) children.append(drawRow(context.rows, item));
  } else {
    children.hidden = true;
  }
  section.append(folderRow, children);
  return section;
}
