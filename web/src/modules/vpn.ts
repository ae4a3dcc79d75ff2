// The VPN sidebar and the WireGuard editor; loaded at start-up beside the profile list.
import { configureServerEditor, registerEditorBuilder } from "../editors";
import { createLibrarySidebar } from "../sidebar";
import type { TabManager } from "../tabs/core/tab-manager-types";
import { onWireGuardChange, organizeWireGuard, wireGuardFolders, wireGuardProfiles, wireGuardRows } from "../wireguard/profile-list";
import { createWireGuardEditor, openWireGuardForServer } from "../wireguard/wireguard-editor";

export function initializeVpnSidebar(tabs: TabManager): void {
  registerEditorBuilder("vpn", createWireGuardEditor);
  configureServerEditor({
    wireGuardProfiles,
    wireGuardFolders,
    onWireGuardChange,
    openWireGuardForServer: (tabId) => openWireGuardForServer(tabs, tabId),
  });
  createLibrarySidebar({
    sidebarId: "vpn-sidebar",
    title: "vpnPanelTitle",
    serverRows: true,
    read: wireGuardRows,
    subscribe: onWireGuardChange,
    save: organizeWireGuard,
    editItem: (itemId, folderId) => tabs.openEditor("vpn", itemId, folderId),
    actions: () => [],
    allowDuplicate: false,
    messages: {
      savedCommands: "vpnPanelTitle",
      searchCommands: "searchVpn",
      newSavedCommand: "newVpn",
      uncategorizedCommands: "uncategorizedServers",
      emptyCommandFolder: "emptyVpnFolder",
      noMatchingCommands: "noMatchingVpn",
      editSavedCommand: "editVpn",
      deleteSavedCommand: "wireguardDelete",
      deleteCommandPrompt: "wireguardDeletePrompt",
      deleteFolderPrompt: "deleteVpnFolderPrompt",
      commandStorageError: "wireguardUnavailable",
      commandMissing: "wireguardMissing",
      commandActions: "vpnActions",
      commandMoveHint: "vpnMoveHint",
    },
  });
}
