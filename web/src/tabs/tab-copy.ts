// Duplicating a tab, in this window or a new one, wired to the tab list and the strip.
import { showNotice } from "../widgets/notice";
import { duplicateTab, type DuplicateHost } from "./core/tab-duplicate";
import type { TabList } from "./core/tab-list";
import type { EditorTransferGuard } from "./core/tab-manager-types";

export type TabCopyHost = Pick<DuplicateHost, "actionable" | "setBusy" | "draw" | "duplicate" | "closeForced" | "select" | "move"> & {
  list: TabList<EditorTransferGuard>;
};

export function createTabCopy(host: TabCopyHost): (tabId: string, newWindow?: boolean) => Promise<void> {
  const { list } = host;
  const duplicateHost: DuplicateHost = {
    actionable: (tabId) => host.actionable(tabId),
    find: (tabId) => list.find(tabId),
    activeId: () => list.activeId,
    setActive(id) {
      list.activeId = id;
    },
    insertCopy: (source) => list.insertCopy(source, crypto.randomUUID()),
    setBusy: (flag) => host.setBusy(flag),
    draw: (moveFocus) => host.draw(moveFocus),
    duplicate: (sourceId, copyId) => host.duplicate(sourceId, copyId),
    closeForced: (id) => host.closeForced(id),
    select: (id) => host.select(id),
    failed: () => showNotice("duplicateFailed"),
    move: (id) => host.move(id),
  };
  return (tabId, newWindow = false) => duplicateTab(duplicateHost, tabId, newWindow);
}
