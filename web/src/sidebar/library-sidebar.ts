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
import { hideError, showError, type SidebarContext } from "./sidebar-context";
import { errorSlot, failureOnAskedLine } from "./core/save-failure";
import { installSidebarDrag } from "./sidebar-drag";
import { createSidebarMenu, type MenuEntry } from "./sidebar-menu";
import type { ItemScope, LibraryItem, LibrarySidebarOptions, LibraryView, MessageSlot } from "./sidebar-types";
import { folderMoveAction, itemMoveAction, listGroups, normalizedQuery } from "./core/sidebar-listing";
import { folderHeading, itemMenuEntries, type ItemMenuEntry } from "./core/sidebar-rows";
import {
  boundName as boundNameOf,
  duplicateAction,
  foldAllToggle,
  FOLDER_MENU,
  mayChange,
  mayDrag,
  shownFolders,
  type FolderMenuEntry,
} from "./core/sidebar-actions";
import { drawGroup, type GroupContext } from "./sidebar-group";
import type { RowContext } from "./sidebar-row";
import { buildSidebarSkeleton } from "./sidebar-skeleton";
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

  const skeleton = buildSidebarSkeleton(root, prefix, options.folderScope !== undefined);
  const { headingToggle, title, toggleIcon, searchField, scopeBox, scopeText, errorLine, list, addFolder, addFolderText } = skeleton;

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
    mayArm: () => mayDrag(state, searching()),
    save: (action) => detach(save(action), "Unable to save the command library"),
    openGroup: (key) => apply({ type: "open-folder", key }),
  });
  const folderDialog = createFolderDialog(context, errorLine);
  const deleteDialog = createDeleteDialog(context);

  async function save(action: LibraryAction, line: HTMLElement = errorLine): Promise<boolean> {
    if (!mayChange(state)) return false;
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
      showError(failureOnAskedLine(line.closest("dialog")) ? line : errorLine, text(errorSlot(error)));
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

  const visibleFolders = (): LibraryView["folders"] =>
    shownFolders(state.view.folders, options.folderScope ? scope() : undefined, scopeBox.checked);

  const openEditor = (itemId: string | undefined, folderId: string | null): void => {
    if (!mayChange(state)) return;
    options.editItem(itemId, folderId);
  };

  const editFolder = (folderId?: string): void => {
    if (!mayChange(state)) return;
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
    detach(save(duplicateAction(item, crypto.randomUUID())), "Unable to save the command library");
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
        return { label: text("deleteCommandFolder"), destructive: true, run: () => deleteDialog.open("folder", folderId) };
    }
  };
  const folderMenu = (folderId: string): MenuEntry[] => FOLDER_MENU.map((entry) => folderMenuEntry(folderId, entry));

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

  const rowContext: RowContext = {
    options,
    prefix,
    text,
    tooltip,
    iconButton,
    openMenu: (anchor, entries) => menu.open(anchor, entries),
    bindContextMenu,
    itemMenu,
    actions: (item) => options.actions?.(item, state.view, scope()) ?? [],
    previewOpen: (id) => state.openPreviews.has(id),
    togglePreview: (id) => {
      apply({ type: "toggle-preview", id });
      draw();
    },
    openEditor,
  };

  const groupContext: GroupContext = {
    rows: rowContext,
    loadFailed: () => state.loadFailed,
    boundName: (folder) => boundName(folder),
    folderMenu,
    toggleFolder: (key) => {
      apply({ type: "toggle-folder", key, searching: searching() });
      draw();
    },
    newItem: (folderId) => openEditor(undefined, folderId),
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
    return boundNameOf(
      folder,
      { servers: () => folderScope.servers(), folders: () => folderScope.folders() },
      text("commandFolderServerMissing"),
    );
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
    for (const group of groups) fragment.append(drawGroup(groupContext, group, view.folders, !collapsed.has(group.key)));
    if (query !== "" && drawnKeys.length === 0) fragment.append(makeElement("p", "commands-empty", text("noMatchingCommands")));
    fragment.append(addFolder);

    const everyOpen = drawnKeys.length > 0 && allOpen(state, drawnKeys, query !== "");
    const toggleAll = foldAllToggle(drawnKeys.length, everyOpen, state.loadFailed);
    const action = text(toggleAll.action);
    toggleIcon.innerHTML = libraryIconMarkup(toggleAll.icon);
    headingToggle.setAttribute("aria-label", `${title.textContent}: ${action}`);
    if (options.previewCommands) headingToggle.removeAttribute("title");
    else headingToggle.title = action;
    headingToggle.setAttribute("aria-expanded", String(everyOpen));
    headingToggle.disabled = toggleAll.disabled;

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
