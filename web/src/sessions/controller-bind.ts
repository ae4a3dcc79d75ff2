// The session controller bound to what tells it to act: the tab strip's requests, the
// lock, the libraries and the language.
import { onLanguageChange } from "../i18n";
import { detach } from "../support/detach";
import { LOCKED } from "../support/events";
import type { TabManager, TypedSecrets } from "../tabs/core/tab-manager-types";
import type { SessionPage } from "./session-page";
import { sessionServices } from "./session-services";
import { traceMark } from "../platform";

export interface ControllerEvents {
  tabs: TabManager;
  pageOf(tabId: string): SessionPage | undefined;
  pages(): Iterable<SessionPage>;
  duplicate(sourceId: string, copyId: string): Promise<void>;
  restore(tabId: string): Promise<void>;
  sync(): void;
  reactToLibrary(): void;
  renderEmpty(): void;
}

export function bindSessionController(events: ControllerEvents): void {
  const { tabs } = events;
  const pageOf = (tabId: string): SessionPage | undefined => events.pageOf(tabId);
  tabs.setDuplicateHandler((sourceId, copyId) => events.duplicate(sourceId, copyId));
  tabs.setTransferHandler({
    prepare: (tabId) => pageOf(tabId)?.prepare() ?? Promise.resolve(undefined),
    restore: (tabId) => events.restore(tabId),
    resume: (tabId) => pageOf(tabId)?.resume(),
  });
  tabs.onConnectRequest((tabId: string, secrets?: TypedSecrets) => {
    const page = pageOf(tabId);
    traceMark("connect_request");
    if (page) detach(page.start(secrets), "Unable to start the session");
    else if (secrets) secrets.password = secrets.passphrase = secrets.sudoPassword = "";
  });
  tabs.onChange(() => events.sync());

  const services = sessionServices();
  window.addEventListener(LOCKED, () => {
    for (const page of events.pages()) page.lock();
  });
  services.onSecurityChange(() => {
    if (sessionServices().isLocked()) return;
    for (const page of events.pages()) {
      detach(page.refreshSaved(), "Unable to refresh the saved server");
      page.resumeRecovery();
    }
  });
  services.subscribeServers(() => events.reactToLibrary());
  services.subscribeAuthorizations(() => events.reactToLibrary());
  onLanguageChange(() => {
    events.renderEmpty();
    for (const page of events.pages()) page.translate();
    events.sync();
  });
}
