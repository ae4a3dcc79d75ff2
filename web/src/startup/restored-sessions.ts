// The live sessions of a window whose page ended and started again: the back end kept them,
// and the new page takes each back as a terminal tab, attached without a snapshot. A session
// that cannot come back is ended by the back end once the page is ready; the page says so.
import { invoke, isInsideShell } from "../platform";
import type { ResultOf } from "../platform/commands";
import { CONNECTING_STEP, OPENING_STEP } from "../sessions/core/session-steps";
import type { TabRecord } from "../tabs/core/tab-record";
import { showNotice } from "../widgets/notice";

type WaitingSession = ResultOf<"page_sessions">[number];

export function restoredTab(session: WaitingSession): TabRecord | undefined {
  const connection = session.connection;
  if (!connection) return undefined;
  const tab: TabRecord = { id: crypto.randomUUID(), title: session.title || null };
  if (session.serverId !== null) tab.serverId = session.serverId;
  else tab.connection = connection;
  tab.session = {
    id: session.id,
    snapshot: "",
    cols: 0,
    rows: 0,
    viewport: 0,
    connected: session.connected,
    step: session.connected ? OPENING_STEP : CONNECTING_STEP,
    phase: session.connected ? "sshConnected" : "sshConnecting",
    connection,
    sequence: 0,
    reclaim: true,
  };
  return tab;
}

// The window's sessions that wait for this page; none for a first page.
export async function readRestoredTabs(): Promise<TabRecord[]> {
  if (!isInsideShell()) return [];
  const waiting = await invoke("page_sessions");
  return waiting.map(restoredTab).filter((tab): tab is TabRecord => tab !== undefined);
}

// Attaches each restored tab's session; a tab whose session does not come back closes.
export async function reclaimSessions(
  tabs: readonly TabRecord[],
  restore: (tabId: string) => Promise<void>,
  close: (tabId: string) => Promise<void>,
): Promise<void> {
  let lost = false;
  for (const tab of tabs) {
    try {
      await restore(tab.id);
    } catch (error) {
      console.error("Unable to take a session back", error);
      lost = true;
      delete tab.session;
      await close(tab.id).catch(() => undefined);
    }
  }
  if (lost) showNotice("pageRestartSessionClosed");
}
