// The right sidebar: the command library, whose commands are inserted into or
// run in the active terminal tab. Folders bound to a server or a server folder
// offer their commands only in tabs of those servers.
import { commandInScope, serverDisplayName } from "../library";
import { readServers, subscribeServers } from "../servers/server-store";
import { createLibrarySidebar, type FolderScope } from "../sidebar";
import type { TabManager } from "../tabs/core/tab-manager-types";
import { isEditorTab, isSettingsTab } from "../tabs/core/tab-record";
import { changeCommands, readCommands, subscribeCommands } from "./command-store";

// What the sidebar needs of the window's sessions, which start-up hands in: whether the
// active tab's session is connected, a text sent to it, and word when either changes.
export interface CommandSessions {
  connected(): boolean;
  send(text: string, execute: boolean): void;
  onChange(listener: () => void): () => void;
}

export function activeServerId(tabs: Pick<TabManager, "getActive">): string | undefined {
  const active = tabs.getActive();
  if (!active || isEditorTab(active) || isSettingsTab(active)) return undefined;
  return active.serverId;
}

function folderScope(tabs: Pick<TabManager, "getActive">): FolderScope {
  return {
    activeServer: () => activeServerId(tabs),
    activeServerFolder() {
      const serverId = activeServerId(tabs);
      if (serverId === undefined) return undefined;
      try {
        const library = readServers();
        const folderId = library.servers.find((server) => server.id === serverId)?.folderId;
        return folderId != null && library.folders.some((folder) => folder.id === folderId) ? folderId : undefined;
      } catch {
        return undefined;
      }
    },
    folders: () => readServers().folders.map((folder) => ({ id: folder.id, name: folder.name })),
    servers: () => readServers().servers.map((server) => ({ id: server.id, name: serverDisplayName(server) })),
  };
}

// Inserts or runs a saved command in the active tab; every failure is silent.
export function sendSavedCommand(
  commandId: string,
  execute: boolean,
  scope: FolderScope,
  sessions: Pick<CommandSessions, "connected" | "send">,
): void {
  try {
    const library = readCommands();
    const command = library.commands.find((entry) => entry.id === commandId);
    if (!command || !sessions.connected()) return;
    if (!commandInScope(library, command, scope.activeServer(), scope.activeServerFolder())) return;
    sessions.send(command.command, execute);
  } catch {
    // The buttons are disabled whenever this would do nothing.
  }
}

export function initializeCommandsSidebar(
  tabs: TabManager,
  sessions: CommandSessions,
): void {
  const scope = folderScope(tabs);
  createLibrarySidebar({
    sidebarId: "right-sidebar",
    title: "commandsPanelTitle",
    read: readCommands,
    save: changeCommands,
    previewCommands: true,
    messages: { editCommandFolder: "editScopedCommandFolder" },
    folderScope: scope,
    subscribe: (callback) => {
      subscribeCommands(callback);
      subscribeServers(callback);
    },
    onContextChange(callback) {
      let last = "";
      const check = (): void => {
        const pair = `${activeServerId(tabs) ?? ""}\u0000${sessions.connected()}`;
        if (pair === last) return;
        last = pair;
        callback();
      };
      tabs.onChange(check);
      sessions.onChange(check);
    },
    actions: (item, view, itemScope) => {
      const disabled =
        !sessions.connected() || !commandInScope(view, item, itemScope.serverId, itemScope.serverFolderId);
      return [
        { key: "insertCommand", icon: "insert", disabled, run: () => sendSavedCommand(item.id, false, scope, sessions) },
        { key: "executeCommand", icon: "play", disabled, run: () => sendSavedCommand(item.id, true, scope, sessions) },
      ];
    },
    editItem: (itemId, folderId) => tabs.openEditor("command", itemId, folderId),
  });
}
