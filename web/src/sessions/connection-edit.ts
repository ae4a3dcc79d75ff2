// The session page's way into the editors: its connection's settings, or the key
// its authorization needs.
import type { TranslationKey } from "../i18n";
import type { TabManager } from "../tabs/core/tab-manager-types";
import type { TabRecord } from "../tabs/core/tab-record";
import { keyChooser, mayEditConnection } from "./core/page-rules";
import type { PageState } from "./page-state";
import type { SessionSettings } from "./session-settings";

export interface ConnectionEditHost {
  tab: TabRecord;
  // The saved server the page was opened for.
  serverId: string | undefined;
  state: PageState;
  settings: SessionSettings;
  tabs: Pick<TabManager, "openEditor" | "editConnection">;
  locked(): boolean;
  // Stops the session and keeps the step it reached.
  stop(): void;
  render(): void;
  notice(key: TranslationKey): void;
}

export interface ConnectionEdit {
  editSettings(): void;
  openKeyChooser(): void;
}

export function createConnectionEdit(host: ConnectionEditHost): ConnectionEdit {
  const { tab, state, settings, tabs } = host;
  return {
    editSettings() {
      if (!mayEditConnection(state, host.locked())) return;
      const details = settings.details();
      state.editing = true;
      host.stop();
      try {
        if (!host.locked()) tabs.editConnection(tab.id, details);
      } finally {
        state.editing = false;
        if (!state.disposed) host.render();
      }
    },
    openKeyChooser() {
      const chooser = keyChooser(settings.base(), host.serverId);
      if (chooser) tabs.openEditor(chooser.editor, chooser.id);
      else host.notice("authorizationMissing");
    },
  };
}
