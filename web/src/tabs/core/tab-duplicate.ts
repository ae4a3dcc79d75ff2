// Duplicating a tab: a copy right after its source, busy while the handler opens the copy's
// session, gone again when that fails. A copy meant for a new window moves there once it
// has its session; a move that fails says why itself and leaves the copy here.
import { isEditorTab, isSettingsTab, type TabRecord } from "./tab-record";

export interface DuplicateHost {
  actionable(tabId: string): boolean;
  find(tabId: string): TabRecord | undefined;
  activeId(): string | null;
  setActive(tabId: string): void;
  // Inserts the copy after its source and makes it active.
  insertCopy(source: TabRecord): TabRecord;
  setBusy(busy: boolean): void;
  draw(moveFocus?: boolean): void;
  // The session side's duplicate of the source's session into the copy.
  duplicate(sourceId: string, copyId: string): Promise<void> | undefined;
  closeForced(tabId: string): Promise<void>;
  select(tabId: string): void;
  failed(): void;
  move(tabId: string): Promise<boolean>;
}

export async function duplicateTab(host: DuplicateHost, tabId: string, newWindow: boolean): Promise<void> {
  if (!host.actionable(tabId)) return;
  const source = host.find(tabId);
  if (!source) return;
  if (isSettingsTab(source) || isEditorTab(source)) return host.select(tabId);
  const before = host.activeId();
  const copy = host.insertCopy(source);
  host.setBusy(true);
  host.draw(true);
  let duplicated = false;
  try {
    await host.duplicate(source.id, copy.id);
    duplicated = true;
  } catch {
    host.setBusy(false);
    await host.closeForced(copy.id);
    if (host.find(source.id)) host.setActive(source.id);
    host.failed();
  } finally {
    host.setBusy(false);
    host.draw();
  }
  if (!duplicated || !newWindow || !host.find(copy.id)) return;
  if ((await host.move(copy.id)) && before !== null) host.select(before);
}
