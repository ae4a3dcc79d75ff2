// One item row of a library sidebar: a plain row that opens the editor, a server row with
// its connect button, or a command row with its preview and play button.
import { libraryIconMarkup } from "../widgets/core/icons";
import { makeButton, makeElement } from "../widgets/elements";
import type { createNameTooltip } from "../widgets/name-tooltip";
import type { MenuEntry } from "./sidebar-menu";
import type { ActionRecord, LibraryItem, LibrarySidebarOptions } from "./sidebar-types";
import { connectAction, playAction } from "./core/sidebar-actions";
import { rowName } from "./core/sidebar-rows";

export interface RowContext {
  options: LibrarySidebarOptions;
  prefix: string;
  text: (slot: string) => string;
  tooltip: ReturnType<typeof createNameTooltip>;
  iconButton: (key: string, icon: Parameters<typeof makeButton>[3], run: () => void, label?: string) => HTMLButtonElement;
  openMenu: (anchor: HTMLElement, entries: MenuEntry[]) => void;
  bindContextMenu: (element: HTMLElement, anchor: HTMLElement, entries: () => MenuEntry[]) => void;
  itemMenu: (item: LibraryItem) => MenuEntry[];
  actions: (item: LibraryItem) => ActionRecord[];
  previewOpen: (id: string) => boolean;
  togglePreview: (id: string) => void;
  openEditor: (itemId: string, folderId: string | null) => void;
}

interface RowParts {
  row: HTMLElement;
  label: HTMLButtonElement;
  more: HTMLButtonElement;
  actions: ActionRecord[];
}

function previewRow(context: RowContext, item: LibraryItem, parts: RowParts): HTMLElement {
  const { options, prefix, text } = context;
  const { row, label, more } = parts;
  const open = context.previewOpen(item.id);
  row.classList.add("saved-command-preview");
  row.classList.toggle("expanded", open);
  const summary = makeElement("div", "command-preview-summary");
  const bodyId = `${prefix}-preview-${item.id}`;
  label.id = `${prefix}-preview-toggle-${item.id}`;
  label.setAttribute("aria-expanded", String(open));
  label.setAttribute("aria-controls", bodyId);
  const name = makeElement("span", "command-preview-name", rowName(item));
  const chevron = makeElement("span", "command-preview-chevron");
  chevron.innerHTML = libraryIconMarkup("chevron");
  label.append(name, chevron);
  context.tooltip.bind(label, name);
  label.addEventListener("click", () => context.togglePreview(item.id));
  const play = playAction(parts.actions);
  const button = context.iconButton("executeCommand", "play", () => play.action?.run());
  button.classList.add("command-play");
  if (play.disabled) {
    button.disabled = true;
    button.setAttribute("aria-description", text("commandPreviewNeedsConnection"));
  }
  more.classList.add("command-preview-more");
  summary.append(label, button, more);
  const body = makeElement("div", "command-preview-body");
  body.id = bodyId;
  body.hidden = !open;
  if (open) {
    const caption = makeElement("p", "command-preview-caption", text("commandText"));
    caption.id = `${bodyId}-caption`;
    const pre = makeElement("pre", "command-preview-code");
    pre.tabIndex = 0;
    pre.setAttribute("aria-labelledby", caption.id);
    pre.append(makeElement("code", "", item.command));
    body.append(caption, pre);
    if (item.description !== "") body.append(makeElement("p", "command-preview-description", item.description));
  }
  row.append(summary, body);
  options.decorateItem?.(item, row);
  return row;
}

export function drawRow(context: RowContext, item: LibraryItem): HTMLElement {
  const { options } = context;
  const row = makeElement("div", "saved-command");
  row.dataset.commandId = item.id;
  const label = makeElement("button", "command-label");
  label.type = "button";
  if (item.name.trim() === "") label.classList.add("command-label-code");
  const actions = context.actions(item);
  const more = context.iconButton("commandActions", "more", () => context.openMenu(more, context.itemMenu(item)));
  more.setAttribute("aria-haspopup", "menu");
  context.bindContextMenu(row, more, () => context.itemMenu(item));
  if (options.previewCommands) return previewRow(context, item, { row, label, more, actions });

  label.textContent = rowName(item);
  context.tooltip.bind(label);
  // The row's buttons keep their own names; which item they act on is their description.
  label.id = `${context.prefix}-row-${item.id}`;
  more.setAttribute("aria-describedby", label.id);
  label.addEventListener("click", () => context.openEditor(item.id, item.folderId));
  row.append(label);
  options.decorateItem?.(item, row);
  if (!options.serverRows) {
    row.append(more);
    return row;
  }
  row.classList.add("saved-server");
  const connect = connectAction(actions);
  if (connect) {
    const button = context.iconButton(connect.key, connect.icon, connect.run);
    button.classList.add("server-connect");
    button.setAttribute("aria-describedby", label.id);
    button.disabled = connect.disabled;
    row.append(button);
  }
  more.classList.add("server-row-more");
  row.append(more);
  const bookmark = makeElement("div", "server-bookmark");
  bookmark.append(row);
  return bookmark;
}
