// The initialisers of the page's regions, in the order start-up calls them.
// A region that is not part of the page yet leaves its step out; start-up then
// goes on with the next one.
import type { LayoutRecord } from "../layout/core/layout-record";
import type { TabRecord } from "../tabs/core/tab-record";
import { initializeLockScreen } from "../security";
import { createTabStrip } from "../tabs/tab-manager";
import { createTerminalSessions } from "../sessions/controller";
import { prepareSpareView } from "../sessions/spare-view";
import { initializeEditors, registerEditorBuilder } from "../editors";
import { createServerFolderEditor } from "../editors/server-folder-editor";
import { initializeServersSidebar } from "../servers";
import { initializeAuthorizationsSidebar } from "../authorizations";
import { removeOrphanedSecrets } from "./remove-orphaned-secrets";
import * as wireGuardLibrary from "../wireguard";
import { initializeSettingsPage } from "../settings";
import { initializeCommandsSidebar } from "../commands";
import { initializeCodexOperations } from "../codex/approvals";
import type { SessionController as WindowSessions } from "../sessions/controller";
import type { TabManager as WindowTabs } from "../tabs/core/tab-manager-types";
import { startAutomaticCheckpoints, startCredentialMigration } from "../backup/checkpoints";
import { initializeCodex, refreshCodexPolicy } from "../codex";

export interface TabManager {
  // Settles when incoming transfers are listened to and the strip's bounds are reported.
  readonly ready: Promise<void>;
}

export interface SessionController {
  restore(tabId: string): Promise<void>;
}

export interface IncomingTab {
  tab: { id: string } & Record<string, unknown>;
  layout: LayoutRecord;
}

// A live session of the window that outlived its page, as a tab of the restarted page.
export type RestoredTab = TabRecord;

export interface WireGuardLibrary {
  initializeWireGuard(): Promise<void>;
}

export interface StartupSteps {
  initializeLockScreen?(): Promise<void>;
  // With `claimed`, the strip starts empty, and the first tab moved in hands it its layout.
  createTabStrip?(
    closeIcon: string,
    currentLayout: () => LayoutRecord,
    incomingTab?: IncomingTab["tab"],
    claimed?: (layout: LayoutRecord) => void,
    restored?: readonly RestoredTab[],
  ): TabManager;
  initializeEditors?(tabs: TabManager): void;
  createTerminalSessions?(tabs: TabManager): SessionController;
  initializeCodex?(tabs: TabManager, sessions: SessionController): Promise<void>;
  initializeCommandsSidebar?(tabs: TabManager, sessions: SessionController): void;
  initializeServersSidebar?(tabs: TabManager): void;
  initializeAuthorizationsSidebar?(tabs: TabManager): void;
  loadWireGuardLibrary?(): Promise<WireGuardLibrary>;
  startCredentialMigration?(): Promise<void> | void;
  removeOrphanedSecrets?(): void;
  initializeAutomaticBackups?(): Promise<void>;
  initializeSettingsPage?(tabs: TabManager): Promise<void>;
  // As the window shows: a terminal view to be made ahead of need, for the first tab moved in;
  // with `delayMs` 0 at once.
  prepareTerminalView?(delayMs?: number): void;
}

// Filled in as the regions join the page.
export const startupSteps: StartupSteps = {
  initializeLockScreen,
  createTabStrip,
  initializeEditors,
  createTerminalSessions,
  async initializeCodex(tabs, sessions) {
    await initializeCodex(tabs as WindowTabs, sessions as WindowSessions);
    await initializeCodexOperations(tabs as WindowTabs, sessions as WindowSessions, { refreshPolicy: refreshCodexPolicy });
  },
  initializeCommandsSidebar(tabs, sessions) {
    initializeCommandsSidebar(tabs as WindowTabs, sessions as WindowSessions);
  },
  // The server-folder page is an editor page the servers sidebar opens.
  initializeServersSidebar(tabs) {
    registerEditorBuilder("server-folder", createServerFolderEditor);
    initializeServersSidebar(tabs as WindowTabs);
  },
  initializeAuthorizationsSidebar,
  removeOrphanedSecrets,
  loadWireGuardLibrary: () => Promise.resolve(wireGuardLibrary),
  async initializeSettingsPage(tabs) {
    await initializeSettingsPage(tabs as WindowTabs);
  },
  startCredentialMigration,
  initializeAutomaticBackups: startAutomaticCheckpoints,
  prepareTerminalView: prepareSpareView,
};
