// Moving a tab to another window: in the source the tab is packed (with its live
// session, paused and captured by the transfer handler) and handed to "detach_tab"; in
// the destination a tab sent by the back end is inserted by the drop point, restored
// and answered for (a window made ahead of need first takes the tab's layout). One
// incoming tab at a time; a refusal never duplicates a tab.
import { EVENTS, currentWindow, invoke, isInsideShell, traceMark } from "../platform";
import type { LayoutRecord } from "../layout/core/layout-record";
import { detach } from "../support/detach";
import { showNotice } from "../widgets/notice";
import type { EditorTransferGuard, TransferHandler } from "./core/tab-manager-types";
import { dropIndex, incomingConflicts, settleIncoming } from "./core/tab-list-rules";
import type { TabRecord } from "./core/tab-record";

const CASCADE_POINT = { x: 32, y: 32 };

export interface MoveHost {
  tabs: TabRecord[];
  find(tabId: string): TabRecord | undefined;
  blocked(): boolean;
  setBusy(busy: boolean): void;
  activeId(): string | null;
  setActive(tabId: string | null): void;
  draw(moveFocus?: boolean, scroll?: boolean): void;
  closeForced(tabId: string): Promise<void>;
  guard(tabId: string): EditorTransferGuard | undefined;
  handler(): TransferHandler | undefined;
  layout(): LayoutRecord | undefined;
  // A window made ahead of need, its strip empty, takes the first tab's layout.
  claim?(layout: LayoutRecord): void;
  // The tab buttons in strip order, to place an incoming tab by the drop point.
  buttons(): HTMLElement[];
}

export interface IncomingTransfer {
  transfer: { tab: TabRecord; layout: unknown };
  position: number;
}

export interface TabMove {
  move(tabId: string, point?: { x: number; y: number }): Promise<boolean>;
  receive(incoming: IncomingTransfer): Promise<void>;
  committed(tabId: string): void;
  cancelled(tabId: string): void;
  listen(): Promise<void>;
}

// Fields left undefined are not sent.
function packed(tab: TabRecord): Record<string, unknown> {
  return JSON.parse(JSON.stringify(tab)) as Record<string, unknown>;
}

export function createTabMove(host: MoveHost): TabMove {
  const incoming = new Set<string>();

  async function move(tabId: string, point?: { x: number; y: number }): Promise<boolean> {
    const tab = host.find(tabId);
    if (!tab) return false;
    if (tab.codexOperationId !== undefined) {
      showNotice("codexWaitForConnection");
      return false;
    }
    if (!isInsideShell()) {
      host.draw();
      showNotice("detachUnavailable");
      return false;
    }
    const guard = host.guard(tabId);
    if (guard && !(await guard())) {
      host.draw();
      showNotice(tab.editor?.type === "vpn" ? "vpnSaveBeforeMove" : "detachFailed");
      return false;
    }
    host.setBusy(true);
    host.draw(false);
    let moved = false;
    try {
      const session = await host.handler()?.prepare(tabId);
      if (session) tab.session = session;
      traceMark("src_detach");
      await invoke("detach_tab", {
        transfer: { tab: packed(tab), layout: host.layout() },
        position: point ?? CASCADE_POINT,
        newWindow: point === undefined,
      });
      moved = true;
    } catch (error) {
      // A resume that fails, at once or later, must not keep the notice back.
      await Promise.resolve()
        .then(() => host.handler()?.resume(tabId))
        .catch(() => undefined);
      console.error("Unable to detach tab", error);
      showNotice("detachFailed");
    } finally {
      delete tab.session;
      host.setBusy(false);
    }
    if (moved) await host.closeForced(tabId);
    host.draw();
    return moved;
  }

  function refuses(tab: TabRecord): boolean {
    return host.blocked() || incoming.size > 0 || host.find(tab.id) !== undefined || incomingConflicts(host.tabs, tab);
  }

  async function receive({ transfer, position }: IncomingTransfer): Promise<void> {
    traceMark("dst_received");
    const tab = settleIncoming(transfer.tab);
    if (refuses(tab)) {
      await invoke("tab_transfer_ready", { tabId: tab.id, accepted: false }).catch(() => undefined);
      return;
    }
    host.claim?.(transfer.layout as LayoutRecord);
    const previous = host.activeId();
    const middles = host.buttons().map((button) => {
      const box = button.getBoundingClientRect();
      return box.left + box.width / 2;
    });
    host.tabs.splice(dropIndex(middles, position, host.tabs.length), 0, tab);
    incoming.add(tab.id);
    host.setActive(tab.id);
    host.draw(false);
    try {
      await host.handler()?.restore(tab.id);
      traceMark("dst_restored");
      await invoke("tab_transfer_ready", { tabId: tab.id, accepted: true });
    } catch (error) {
      console.error("Unable to restore the moved tab", error);
      incoming.delete(tab.id);
      await host.closeForced(tab.id);
      if (previous !== null && host.find(previous)) host.setActive(previous);
      host.draw();
      await invoke("tab_transfer_ready", { tabId: tab.id, accepted: false }).catch(() => undefined);
    }
  }

  function committed(tabId: string): void {
    incoming.delete(tabId);
  }

  function cancelled(tabId: string): void {
    if (!incoming.delete(tabId)) return;
    detach(host.closeForced(tabId), "Unable to close the moved tab");
  }

  async function listen(): Promise<void> {
    if (!isInsideShell()) return;
    const window = currentWindow();
    await Promise.all([
      window.listen<IncomingTransfer>(EVENTS.tabTransfer, (event) => detach(receive(event.payload), "Unable to receive a moved tab")),
      window.listen<string>(EVENTS.tabTransferCommitted, (event) => committed(event.payload)),
      window.listen<string>(EVENTS.tabTransferCancelled, (event) => cancelled(event.payload)),
    ]);
  }

  return { move, receive, committed, cancelled, listen };
}
