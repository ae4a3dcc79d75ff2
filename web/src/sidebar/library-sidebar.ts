// The library sidebar: a library drawn as folders with items, with search,
// menus, a folder dialog, a delete confirmation and moves by menu.
import { translate, type TranslationKey } from "../i18n";
import type { LibraryAction } from "../library";
import { detach } from "../support/detach";
import { makeButton } from "../widgets/elements";
import { createNameTooltip } from "../widgets/name-tooltip";
import { createDeleteDialog } from "./delete-dialog";
import { createFolderDialog } from "./folder-dialog";
import { hideError, showError, type SidebarContext } from "./sidebar-context";
import { errorSlot } from "./core/save-failure";
import { installSidebarDrag } from "./sidebar-drag";
import { createSidebarMenu } from "./sidebar-menu";
import type { ItemScope, LibrarySidebarOptions, LibraryView, MessageSlot } from "./sidebar-types";
import { normalizedQuery } from "./core/sidebar-listing";
import { folderHeading } from "./core/sidebar-rows";
import { mayChange, mayDrag, shownFolders } from "./core/sidebar-actions";
import type { GroupContext } from "./sidebar-group";
import type { RowContext } from "./sidebar-row";
import { buildSidebarSkeleton } from "./sidebar-skeleton";
import { bindSidebar } from "./sidebar-bind";
import { createSidebarMenus } from "./sidebar-menus";
import { boundFolderName, groupHeading, renderSidebar } from "./sidebar-render";
import { createSidebarEffects } from "./sidebar-effects";
import { initialSidebarState, sidebarTransition, type SidebarInput } from "./core/sidebar-state";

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
  const { searchField, scopeBox, errorLine, list } = skeleton;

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

  const effects = createSidebarEffects({
    options,
    errorLine,
    state: () => state,
    apply,
    text,
    draw: () => draw(),
    setBusy(busy) {
      folderDialog.setBusy(busy);
      deleteDialog.setBusy(busy);
    },
    visibleFolders,
  });
  const save = (action: LibraryAction, line?: HTMLElement): Promise<boolean> => effects.save(action, line);
  const { moveItem, moveFolder, duplicate } = effects;

  const menus = createSidebarMenus({
    menu,
    text,
    actions: (item) => options.actions?.(item, state.view, scope()) ?? [],
    allowDuplicate: options.allowDuplicate !== false,
    openEditor,
    editFolder,
    moveItem,
    moveFolder,
    duplicate,
    openDelete: (kind, id) => deleteDialog.open(kind, id),
  });
  const { itemMenu, folderMenu, bindContextMenu } = menus;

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

  const boundName = (folder: LibraryView["folders"][number]): string | undefined => boundFolderName(options, text, folder);
  const groupName = (folderId: string | null): string =>
    groupHeading(state.view, text, folderId, (folder) => folderHeading(folder.name, boundName(folder), scopeBox.checked));

  function draw(): void {
    drag.end();
    tooltip.hide();
    menu.close();
    drawnKeys = renderSidebar({
      root: root!,
      skeleton,
      options,
      state,
      query: searchText(),
      text,
      visibleFolders: visibleFolders(),
      groupName,
      groupContext,
    });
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

  bindSidebar(root, skeleton, options, {
    toggleAll() {
      apply({ type: "toggle-all", keys: drawnKeys, searching: searching() });
      draw();
    },
    searchChanged() {
      apply({ type: "search-changed" });
      draw();
    },
    draw,
    addFolder: () => editFolder(),
    closeMenu: () => menu.close(),
    load,
    retranslate() {
      draw();
      folderDialog.refresh();
      deleteDialog.refresh();
    },
  });
  load();
}
