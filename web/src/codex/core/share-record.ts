// The records of the agent bridge's state as the page keeps them: the shares of live
// terminals with their activity journal, and whether the integration is on.
import type { CodexJournalEntry, CodexShare, CodexStatus } from "../../platform/commands";

export type ShareMode = CodexShare["mode"];
export type ShareAction = "pause" | "resume" | "private" | "public" | "revoke";

export type JournalEntry = CodexJournalEntry;
export type ShareRecord = CodexShare;
export type CodexState = CodexStatus;
