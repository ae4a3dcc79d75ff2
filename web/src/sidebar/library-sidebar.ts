// The library sidebar: a library drawn as folders with items, with search,
// menus, a folder dialog, a delete confirmation and moves by menu.
import { onLanguageChange, translate, type TranslationKey } from "../i18n";
import type { LibraryAction } from "../library";
import { detach } from "../support/detach";
import { isApplePlatform } from "../support/key-guards";
import { SIDEBAR_MODE_CHANGED } from "../support/events";
import { makeButton, makeElement } from "../widgets/elements";
import { libraryIconMarkup } from "../widgets/core/icons";
import { createNameTooltip } from "../widgets/name-tooltip";
import { createDeleteDialog } from "./delete-dialog";
import { createFolderDialog } from "./folder-dialog";
import { errorSlot, hideError, showError, type SidebarContext } from "./sidebar-context";
import { installSidebarDrag } from "./sidebar-drag";
import { createSidebarMenu, type MenuEntry } from "./sidebar-menu";
import type { ItemScope, LibraryItem, LibrarySidebarOptions, LibraryView, MessageSlot } from "./sidebar-types";
import { folderMoveAction, itemMoveAction, listGroups, normalizedQuery } from "./core/sidebar-listing";
import { folderBinding, folderHeading, foldersInScope, itemMenuEntries, rowName, type ItemMenuEntry } from "./core/sidebar-rows";
import {
  allOpen,
  collapsedSet,
  initialSidebarState,
  sidebarTransition,
  type SidebarInput,
} from "./core/sidebar-state";

export function createLibrarySidebar(options: LibrarySidebarOptions): void {
  const root = document.getElementById(options.sidebarId);
  if (!root) return;
  const prefix = options.sidebarId;

  let state = initialSidebarState();
  const apply = (input: SidebarInput): void => {
    state = sidebarTransition(state, input);
  };

  const text = (slot: MessageSlot | string, values?: Record<string, string | number>): string => {
    const key = (options.messages as Record<string, TranslationKey> | undefined)?.[slot] ?? (slot as TranslationKey);
    return translate(key, values);
  };

  // Skeleton.
  root.classList.add("command-sidebar");
  const header = makeElement("div", "commands-header");
  const heading = makeElement("h2", "commands-heading");
  const headingToggle = makeElement("button", "commands-heading-toggle");
  headingToggle.type = "button";
  const title = makeElement("span", "commands-title");
  title.id = `${prefix}-title`;
  const toggleIcon = makeElement("span", "commands-toggle-folders");
  toggleIcon.setAttribute("aria-hidden", "true");
  headingToggle.append(title, toggleIcon);
  heading.append(headingToggle);
  root.setAttribute("aria-labelledby", title.id);
  const search = makeElement("div", "commands-search");
  search.innerHTML = libraryIconMarkup("search");
  const searchField = makeElement("input");
  searchField.type = "search";
  searchField.id = `${prefix}-search`;
  search.append(searchField);
  const scopeFilter = makeElement("label", "commands-scope-filter");
  const scopeBox = makeElement("input");
  scopeBox.type = "checkbox";
  const scopeText = makeElement("span");
  scopeFilter.append(scopeBox, scopeText);
  header.append(heading, search);
  if (options.folderScope) header.append(scopeFilter);
  const errorLine = makeElement("p", "commands-error");
  errorLine.setAttribute("role", "alert");
  errorLine.hidden = true;
  const list = makeElement("div", "commands-list");
  list.id = `${prefix}-folders`;
  headingToggle.setAttribute("aria-controls", list.id);
  const addFolder = makeElement("button", "toolbar-button commands-add-folder");
  addFolder.type = "button";
  addFolder.id = `${prefix}-add-folder`;
  const addFolderText = makeElement("span");
  root.replaceChildren(header, errorLine, list);

  const tooltip = createNameTooltip(root);
  const menu = createSidebarMenu();
  let drawnKeys: string[] = [];

  const searchText = (): string => normalizedQuery(searchField.value);
  const searching = (): boolean => searchText() !== "";

  const context: SidebarContext = {
    options,
    text,
    view: () => state.view,
    save: (action, line) => save(action, line),
    saving: () => state.saving,
    loadFailed: () => state.loadFailed,
    searchActive: () => searchField.value.trim() !== "",
    clearSearch() {
      searchField.value = "";
      draw();
    },
  };
  const drag = installSidebarDrag({
    root,
    list,
    mayArm: () => !state.saving && !searching(),
    save: (action) => detach(save(action), "Unable to save the command library"),
    openGroup: (key) => apply({ type: "open-folder", key }),
  });
  const folderDialog = createFolderDialog(context, errorLine);
  const deleteDialog = createDeleteDialog(context);

  async function save(action: LibraryAction, line: HTMLElement = errorLine): Promise<boolean> {
    if (state.saving || state.loadFailed) return false;
    apply({ type: "save-started" });
    folderDialog.setBusy(true);
    deleteDialog.setBusy(true);
    try {
      apply({ type: "saved", view: await options.save(action) });
      hideError(errorLine);
      hideError(line);
      draw();
      return true;
    } catch (error) {
      // A change written before its vault clean-up failed has closed its dialog by now.
      const dialog = line.closest("dialog");
      showError(dialog && !dialog.open ? errorLine : line, text(errorSlot(error)));
      return false;
    } finally {
      apply({ type: "save-ended" });
      folderDialog.setBusy(false);
      deleteDialog.setBusy(false);
    }
  }

  const scope = (): ItemScope => {
    const folderScope = options.folderScope;
    if (!folderScope) return {};
    return { serverId: folderScope.activeServer(), serverFolderId: folderScope.activeServerFolder() };
  };

  const visibleFolders = (): LibraryView["folders"] => {
    const folderScope = options.folderScope;
    if (!folderScope || scopeBox.checked) return state.view.folders;
    return foldersInScope(state.view.folders, scope());
  };

  const openEditor = (itemId: string | undefined, folderId: string | null): void => {
    if (state.saving || state.loadFailed) return;
    options.editItem(itemId, folderId);
  };

  const editFolder = (folderId?: string): void => {
    if (state.saving || state.loadFailed) return;
    if (options.editFolder) options.editFolder(folderId);
    else folderDialog.open(folderId);
  };

  const moveItem = (item: LibraryItem, step: -1 | 1): void => {
    const action = itemMoveAction(state.view, item, step);
    if (action) detach(save(action), "Unable to save the command library");
  };

  const moveFolder = (folderId: string, step: -1 | 1): void => {
    const action = folderMoveAction(visibleFolders(), folderId, step);
    if (action) detach(save(action), "Unable to save the command library");
  };

  const duplicate = (item: LibraryItem): void => {
    if (options.duplicateItem) {
      options.duplicateItem(item.id).then(
        () => hideError(errorLine),
        (error: unknown) => showError(errorLine, text(errorSlot(error))),
      );
      return;
    }
    detach(
      save({ type: "save-command", create: true, item: { ...item, id: crypto.randomUUID() } }),
      "Unable to save the command library",
    );
  };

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
        return { label: text("deleteSavedCommand"), destructive: true, run: () => deleteDialog.open("item", item.id) };
    }
  };
  const itemMenu = (item: LibraryItem): MenuEntry[] =>
    itemMenuEntries(options.actions?.(item, state.view, scope()) ?? [], options.allowDuplicate !== false).map((entry) =>
      itemMenuEntry(item, entry),
    );

  const folderMenu = (folderId: string): MenuEntry[] => [
    { label: text("newSavedCommand"), run: () => openEditor(undefined, folderId) },
    { label: text("editCommandFolder"), run: () => editFolder(folderId) },
    { label: text("moveCommandUp"), run: () => moveFolder(folderId, -1) },
    { label: text("moveCommandDown"), run: () => moveFolder(folderId, 1) },
    { label: text("deleteCommandFolder"), destructive: true, run: () => deleteDialog.open("folder", folderId) },
  ];

  const bindContextMenu = (element: HTMLElement, anchor: HTMLElement, entries: () => MenuEntry[]): void => {
    element.addEventListener("contextmenu", (event) => {
      event.preventDefault();
      menu.open(anchor, entries());
    });
    element.addEventListener("click", (event) => {
      if (event.ctrlKey && isApplePlatform(navigator.platform)) {
        event.preventDefault();
        event.stopPropagation();
        menu.open(anchor, entries());
      }
    });
  };

  const iconButton = (key: string, icon: Parameters<typeof makeButton>[3], run: () => void, label = text(key)): HTMLButtonElement => {
    const button = makeButton(() => label, key as TranslationKey, () => run(), icon);
    if (options.previewCommands) button.removeAttribute("title");
    return button;
  };

  const drawRow = (item: LibraryItem): HTMLElement => {
    const row = makeElement("div", "saved-command");
    row.dataset.commandId = item.id;
    const shown = rowName(item);
    const label = makeElement("button", "command-label");
    label.type = "button";
    if (item.name.trim() === "") label.classList.add("command-label-code");
    const actions = options.actions?.(item, state.view, scope()) ?? [];
    const more = iconButton("commandActions", "more", () => menu.open(more, itemMenu(item)));
    more.setAttribute("aria-haspopup", "menu");
    bindContextMenu(row, more, () => itemMenu(item));

    if (options.previewCommands) {
      const open = state.openPreviews.has(item.id);
      row.classList.add("saved-command-preview");
      row.classList.toggle("expanded", open);
      const summary = makeElement("div", "command-preview-summary");
      const bodyId = `${prefix}-preview-${item.id}`;
      label.id = `${prefix}-preview-toggle-${item.id}`;
      label.setAttribute("aria-expanded", String(open));
      label.setAttribute("aria-controls", bodyId);
      const name = makeElement("span", "command-preview-name", shown);
      const chevron = makeElement("span", "command-preview-chevron");
      chevron.innerHTML = libraryIconMarkup("chevron");
      label.append(name, chevron);
      tooltip.bind(label, name);
      label.addEventListener("click", () => {
        apply({ type: "toggle-preview", id: item.id });
        draw();
      });
      const execute = actions.find((action) => action.key === "executeCommand");
      const play = iconButton("executeCommand", "play", () => execute?.run());
      play.classList.add("command-play");
      if (!execute || execute.disabled) {
        play.disabled = true;
        play.setAttribute("aria-description", text("commandPreviewNeedsConnection"));
      }
      more.classList.add("command-preview-more");
      summary.append(label, play, more);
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

    label.textContent = shown;
    tooltip.bind(label);
    label.addEventListener("click", () => openEditor(item.id, item.folderId));
    row.append(label);
    options.decorateItem?.(item, row);
    if (!options.serverRows) {
      row.append(more);
      return row;
    }
    row.classList.add("saved-server");
    const connect = actions.find((action) => action.key === "connectServer");
    if (connect) {
      const button = iconButton(connect.key, connect.icon, connect.run);
      button.classList.add("server-connect");
      button.disabled = connect.disabled;
      row.append(button);
    }
    more.classList.add("server-row-more");
    row.append(more);
    const bookmark = makeElement("div", "server-bookmark");
    bookmark.append(row);
    return bookmark;
  };

  const groupName = (folderId: string | null): string => {
    if (folderId === null) return text("uncategorizedCommands");
    const folder = state.view.folders.find((entry) => entry.id === folderId);
    if (!folder) return "";
    return folderHeading(folder.name, boundName(folder), scopeBox.checked);
  };

  function boundName(folder: LibraryView["folders"][number]): string | undefined {
    const folderScope = options.folderScope;
    if (!folderScope) return undefined;
    const lookup = (read: () => Array<{ id: string; name: string }>, id: string): string => {
      try {
        return read().find((entry) => entry.id === id)?.name ?? text("commandFolderServerMissing");
      } catch {
        return text("commandFolderServerMissing");
      }
    };
    const binding = folderBinding(folder);
    if (!binding) return undefined;
    return lookup(() => (binding.kind === "server" ? folderScope.servers() : folderScope.folders()), binding.id);
  }

  function draw(): void {
    drag.end();
    tooltip.hide();
    menu.close();
    title.textContent = translate(options.title);
    searchField.placeholder = text("searchCommands");
    searchField.setAttribute("aria-label", text("searchCommands"));
    scopeText.textContent = text("showAllCommandFolders");
    addFolder.disabled = state.loadFailed;
    addFolder.setAttribute("aria-label", text("newCommandFolder"));
    addFolderText.textContent = text("addFolderShort");
    addFolder.innerHTML = libraryIconMarkup("plus");
    addFolder.append(addFolderText);

    const focusedId = document.activeElement instanceof HTMLElement && root?.contains(document.activeElement) ? document.activeElement.id : "";
    const query = searchText();
    const collapsed = collapsedSet(state, query !== "");
    const view = state.view;

    const fragment = document.createDocumentFragment();
    const groups = listGroups(view, visibleFolders(), query, groupName);
    drawnKeys = groups.map((group) => group.key);
    for (const { key, folderId, name, items } of groups) {
      const open = !collapsed.has(key);
      const section = makeElement("section", open ? "command-group expanded" : "command-group");
      section.dataset.folderKey = key;
      const folderRow = makeElement("div", "command-folder-row");
      if (folderId !== null) folderRow.dataset.folderId = folderId;
      const toggle = makeElement("button", "command-folder-toggle");
      toggle.type = "button";
      toggle.id = `${prefix}-folder-${folderId ?? "default"}`;
      const children = makeElement("div", "command-children");
      children.id = `${toggle.id}-commands`;
      toggle.setAttribute("aria-expanded", String(open));
      toggle.setAttribute("aria-controls", children.id);
      const chevron = makeElement("span", open ? "command-chevron expanded" : "command-chevron");
      chevron.innerHTML = libraryIconMarkup("chevron");
      const icon = makeElement("span", "command-folder-icon");
      icon.innerHTML = libraryIconMarkup("folder");
      const nameSpan = makeElement("span", "command-folder-name", name);
      const count = makeElement("span", "command-count", String(items.length));
      toggle.append(chevron, icon, nameSpan, count);
      const folder = folderId === null ? undefined : view.folders.find((entry) => entry.id === folderId);
      const bound = folder ? boundName(folder) : undefined;
      if (folder && bound !== undefined) {
        const mark = makeElement("span", "command-scope-mark");
        mark.innerHTML = libraryIconMarkup(folder.serverId !== undefined ? "server" : "folder");
        mark.setAttribute("aria-label", `${text("commandFolderServer")}: ${bound}`);
        mark.setAttribute("role", "img");
        toggle.append(mark);
      }
      tooltip.bind(toggle, nameSpan);
      toggle.addEventListener("click", () => {
        apply({ type: "toggle-folder", key, searching: searching() });
        draw();
      });
      const newItemLabel = `${text("newSavedCommand")} — ${name}`;
      const plus = iconButton("newSavedCommand", "plus", () => openEditor(undefined, folderId), newItemLabel);
      plus.disabled = state.loadFailed;
      folderRow.append(toggle, plus);
      if (folderId !== null) {
        const more = iconButton("folderActions", "more", () => menu.open(more, folderMenu(folderId)));
        more.classList.add("command-folder-more");
        more.setAttribute("aria-haspopup", "menu");
        folderRow.append(more);
        bindContextMenu(folderRow, more, () => folderMenu(folderId));
      }
      if (open) {
        if (items.length === 0) children.append(makeElement("p", "command-empty-folder", text("emptyCommandFolder")));
        for (const item of items) children.append(drawRow(item));
      } else {
        children.hidden = true;
      }
      section.append(folderRow, children);
      fragment.append(section);
    }
    if (query !== "" && drawnKeys.length === 0) fragment.append(makeElement("p", "commands-empty", text("noMatchingCommands")));
    fragment.append(addFolder);

    const everyOpen = drawnKeys.length > 0 && allOpen(state, drawnKeys, query !== "");
    const action = text(everyOpen ? "collapseAllFolders" : "expandAllFolders");
    toggleIcon.innerHTML = libraryIconMarkup(everyOpen ? "collapseAll" : "expandAll");
    headingToggle.setAttribute("aria-label", `${title.textContent}: ${action}`);
    if (options.previewCommands) headingToggle.removeAttribute("title");
    else headingToggle.title = action;
    headingToggle.setAttribute("aria-expanded", String(everyOpen));
    headingToggle.disabled = drawnKeys.length === 0 || state.loadFailed;

    list.replaceChildren(fragment);
    if (focusedId) document.getElementById(focusedId)?.focus({ preventScroll: true });
    if (options.previewCommands) list.removeAttribute("title");
    else list.title = text("commandMoveHint");
    options.onRender?.();
  }

  const load = (): void => {
    try {
      apply({ type: "loaded", view: options.read() });
      hideError(errorLine);
    } catch (error) {
      apply({ type: "load-failed" });
      showError(errorLine, text(errorSlot(error)));
    }
    draw();
    deleteDialog.refresh();
    folderDialog.refresh();
  };

  headingToggle.addEventListener("click", () => {
    apply({ type: "toggle-all", keys: drawnKeys, searching: searching() });
    draw();
  });
  searchField.addEventListener("input", () => {
    apply({ type: "search-changed" });
    draw();
  });
  scopeBox.addEventListener("change", () => draw());
  addFolder.addEventListener("click", () => editFolder());
  list.addEventListener("scroll", () => menu.close());
  window.addEventListener(SIDEBAR_MODE_CHANGED, () => {
    if (root.closest("[hidden]")) menu.close();
  });
  options.subscribe(() => load());
  options.onContextChange?.(() => draw());
  onLanguageChange(() => {
    draw();
    folderDialog.refresh();
    deleteDialog.refresh();
  });
  load();
}
