// The left sidebar's authorizations view.
import type { AuthorizationLibrary, LibraryAction } from "../library";
import { createLibrarySidebar, type LibraryView } from "../sidebar";
import type { TabManager } from "../tabs/core/tab-manager-types";
import { changeAuthorizations, readAuthorizations, subscribeAuthorizations } from "./authorization-store";
import { REJECTIONS, refuse } from "../platform/commands";

export function authorizationsAsCommands(library: AuthorizationLibrary): LibraryView {
  return {
    version: 1,
    folders: library.folders.map((folder) => ({ ...folder })),
    commands: library.authorizations.map((item) => ({
      id: item.id,
      name: item.name,
      command: item.username,
      description: "",
      folderId: item.folderId,
    })),
  };
}

export async function saveAuthorizationsFromSidebar(action: LibraryAction): Promise<LibraryView> {
  if (action.type === "save-command") refuse(REJECTIONS.invalidAction);
  return authorizationsAsCommands(await changeAuthorizations(action));
}

export function initializeAuthorizationsSidebar(tabs: TabManager): void {
  createLibrarySidebar({
    sidebarId: "authorizations-sidebar",
    title: "authorizationsPanelTitle",
    serverRows: true,
    read: () => authorizationsAsCommands(readAuthorizations()),
    subscribe: subscribeAuthorizations,
    save: saveAuthorizationsFromSidebar,
    editItem: (itemId, folderId) => tabs.openEditor("authorization", itemId, folderId),
    allowDuplicate: false,
    messages: {
      searchCommands: "searchAuthorizations",
      newSavedCommand: "newAuthorization",
      uncategorizedCommands: "uncategorizedServers",
      emptyCommandFolder: "emptyAuthorizationFolder",
      noMatchingCommands: "noMatchingAuthorizations",
      editSavedCommand: "editAuthorization",
      deleteSavedCommand: "deleteAuthorization",
      deleteCommandPrompt: "deleteAuthorizationPrompt",
      deleteFolderPrompt: "deleteAuthorizationFolderPrompt",
      commandStorageError: "authorizationStorageError",
      commandMissing: "authorizationMissing",
      commandActions: "authorizationActions",
      commandMoveHint: "authorizationMoveHint",
    },
  });
}
