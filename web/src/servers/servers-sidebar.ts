// The left sidebar's server view: the server library with connect, edit,
// duplicate, move and delete.
import { readAuthorizations, resolveAuthorization, subscribeAuthorizations } from "../authorizations/authorization-store";
import {
  serverAddress,
  serverDisplayName,
  type AuthorizationRecord,
  type LibraryAction,
  type ServerLibrary,
} from "../library";
import { createLibrarySidebar, type LibraryView } from "../sidebar";
import { detach } from "../support/detach";
import type { TabManager } from "../tabs/core/tab-manager-types";
import { changeServers, readServers, subscribeServers } from "./server-store";
import { createServerTabList } from "./server-tab-list";
import { REJECTIONS, refuse } from "../platform/commands";

export function serversAsCommands(library: ServerLibrary): LibraryView {
  let authorizations: Map<string, AuthorizationRecord> | undefined;
  try {
    authorizations = new Map(readAuthorizations().authorizations.map((item) => [item.id, item]));
  } catch {
    authorizations = undefined;
  }
  return {
    version: 1,
    folders: library.folders.map((folder) => ({ ...folder })),
    commands: library.servers.map((stored) => {
      let server = stored;
      if (authorizations) {
        try {
          server = resolveAuthorization(stored, authorizations);
        } catch {
          server = stored;
        }
      }
      return {
        id: server.id,
        name: serverDisplayName(server),
        command: serverAddress(server),
        description: "",
        folderId: server.folderId,
      };
    }),
  };
}

// The sidebar speaks the command library's actions.
export function serverActionOf(action: LibraryAction): LibraryAction {
  switch (action.type) {
    case "delete-command":
      return { type: "delete-server", id: action.id };
    case "move-command":
      return { type: "move-server", id: action.id, folderId: action.folderId, beforeId: action.beforeId };
    case "delete-folder":
    case "save-folder":
    case "move-folder":
      return action;
    default:
      refuse(REJECTIONS.invalidAction);
  }
}

async function duplicateServer(serverId: string): Promise<void> {
  const stored = readServers().servers.find((server) => server.id === serverId);
  if (!stored) refuse(REJECTIONS.missingItem);
  await changeServers({ type: "save-server", create: true, item: { ...stored, id: crypto.randomUUID() } });
}

export function initializeServersSidebar(tabs: TabManager): void {
  const openTabs = createServerTabList(tabs, () => document.getElementById("servers-sidebar"));
  createLibrarySidebar({
    sidebarId: "servers-sidebar",
    title: "serversPanelTitle",
    serverRows: true,
    read: () => serversAsCommands(readServers()),
    save: async (action) => serversAsCommands(await changeServers(serverActionOf(action))),
    subscribe: (callback) => {
      subscribeServers(callback);
      subscribeAuthorizations(callback);
    },
    editItem: (itemId, folderId) => tabs.openEditor("server", itemId, folderId),
    editFolder: (folderId) => tabs.openEditor("server-folder", folderId),
    duplicateItem: duplicateServer,
    decorateItem: openTabs.decorateItem,
    onRender: openTabs.redraw,
    actions: (item) => [
      { key: "connectServer", icon: "connect", disabled: false, run: () => void tabs.openServer(item.id, false) },
      { key: "connectNewTab", icon: "newTab", disabled: false, run: () => void tabs.openServer(item.id, true) },
      { key: "editServer", icon: "edit", disabled: false, run: () => tabs.openEditor("server", item.id, item.folderId) },
    ],
    messages: {
      searchCommands: "searchServers",
      newCommandFolder: "newServerFolder",
      editCommandFolder: "editServerFolder",
      newSavedCommand: "newServer",
      uncategorizedCommands: "uncategorizedServers",
      emptyCommandFolder: "emptyServerFolder",
      noMatchingCommands: "noMatchingServers",
      editSavedCommand: "editServer",
      duplicateCommand: "duplicateServer",
      deleteSavedCommand: "deleteServer",
      deleteCommandFolder: "deleteServerFolder",
      deleteCommandPrompt: "deleteServerPrompt",
      deleteFolderPrompt: "deleteServerFolderPrompt",
      commandStorageError: "serverStorageError",
      commandMissing: "serverMissing",
      commandActions: "serverActions",
      commandMoveHint: "serverMoveHint",
    },
  });
  detach(openTabs.start(), "Unable to follow the open tabs");
}
