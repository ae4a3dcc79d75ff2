// The records of the agent bridge's state as the page keeps them: the shares of live
// terminals with their activity journal, and whether the integration is on.
export type ShareMode = "control" | "view";
export type ShareAction = "pause" | "resume" | "private" | "public" | "revoke";

export interface JournalEntry {
  at: number;
  action: string;
}

export interface ShareRecord {
  id: string;
  connected: boolean;
  sessionId: string;
  tabId: string;
  title: string;
  mode: ShareMode;
  paused: boolean;
  private: boolean;
  privacyEpoch: number;
  limited: boolean;
  activity: string;
  journal: JournalEntry[];
}

export interface CodexState {
  enabled: boolean;
  shares: ShareRecord[];
  error: string | null;
}
