// Draws the library sidebar: the heading with its fold-all toggle, the search and scope
// texts, and the list of folder groups, keeping the focused row focused.
import { translate } from "../i18n";
import { libraryIconMarkup } from "../widgets/core/icons";
import { makeElement } from "../widgets/elements";
import { drawGroup, type GroupContext } from "./sidebar-group";
import type { SidebarSkeleton } from "./sidebar-skeleton";
import type { LibrarySidebarOptions, LibraryView, MessageSlot } from "./sidebar-types";
import { allOpen, collapsedSet, type SidebarState } from "./core/sidebar-state";
import { boundName, foldAllToggle } from "./core/sidebar-actions";
import { listGroups } from "./core/sidebar-listing";

export interface SidebarDrawing {
  root: HTMLElement;
  skeleton: SidebarSkeleton;
  options: LibrarySidebarOptions;
  state: SidebarState;
  query: string;
  text: (slot: MessageSlot | string) => string;
  visibleFolders: LibraryView["folders"];
  groupName: (folderId: string | null) => string;
  groupContext: GroupContext;
}

// Answers the keys of the groups drawn.
export function renderSidebar(drawing: SidebarDrawing): string[] {
  const { root, skeleton, options, state, query, text } = drawing;
  const { headingToggle, title, toggleIcon, searchField, scopeText, list, addFolder, addFolderText } = skeleton;
  title.textContent = translate(options.title);
  searchField.placeholder = text("searchCommands");
  searchField.setAttribute("aria-label", text("searchCommands"));
  scopeText.textContent = text("showAllCommandFolders");
  addFolder.disabled = state.loadFailed;
  addFolder.setAttribute("aria-label", text("newCommandFolder"));
  addFolderText.textContent = text("addFolderShort");
  addFolder.innerHTML = libraryIconMarkup("plus");
  addFolder.append(addFolderText);

  const focusedId = document.activeElement instanceof HTMLElement && root.contains(document.activeElement) ? document.activeElement.id : "";
  const collapsed = collapsedSet(state, query !== "");
  const view = state.view;

  const fragment = document.createDocumentFragment();
  const groups = listGroups(view, drawing.visibleFolders, query, drawing.groupName);
  const drawnKeys = groups.map((group) => group.key);
  for (const group of groups) fragment.append(drawGroup(drawing.groupContext, group, view.folders, !collapsed.has(group.key)));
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
  return drawnKeys;
}

// The server a folder is bound to, by name, in a sidebar that has folder scopes.
export function boundFolderName(
  options: LibrarySidebarOptions,
  text: (slot: MessageSlot | string) => string,
  folder: LibraryView["folders"][number],
): string | undefined {
  const folderScope = options.folderScope;
  if (!folderScope) return undefined;
  return boundName(
    folder,
    { servers: () => folderScope.servers(), folders: () => folderScope.folders() },
    text("commandFolderServerMissing"),
  );
}

// A group's heading: the folder's, or the uncategorized group's.
export function groupHeading(
  view: LibraryView,
  text: (slot: MessageSlot | string) => string,
  folderId: string | null,
  heading: (folder: LibraryView["folders"][number]) => string,
): string {
  if (folderId === null) return text("uncategorizedCommands");
  const folder = view.folders.find((entry) => entry.id === folderId);
  return folder ? heading(folder) : "";
}
