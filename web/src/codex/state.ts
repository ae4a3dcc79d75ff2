// The page's copy of the agent bridge's state: whether the integration is on, the
// shares of all windows and the bridge's start-up error. Replaced as a whole by a
// single-flight refresh; subscribers hear only a change of the compact JSON text.
import type { Terminal } from "@xterm/xterm";
import { invoke, isInsideShell } from "../platform";
import { isLocked } from "../security";
import { terminalSnapshotText } from "../terminal/snapshot";
import type { CodexState, ShareAction, ShareRecord } from "./core/share-record";

export type { CodexState, JournalEntry, ShareAction, ShareMode, ShareRecord } from "./core/share-record";

let state: CodexState = { enabled: false, shares: [], error: null };
let stateText = JSON.stringify(state);
let inFlight: Promise<void> | undefined;
const subscribers: Array<() => void> = [];

export function codexStateNow(): CodexState {
  return state;
}

export function codexEnabled(): boolean {
  return state.enabled;
}

export function codexState(sessionId: string): ShareRecord | undefined {
  return state.shares.find((share) => share.sessionId === sessionId);
}

export function codexShared(sessionId: string): boolean {
  return codexState(sessionId) !== undefined;
}

export function onCodexChange(subscriber: () => void): () => void {
  subscribers.push(subscriber);
  return () => {
    const index = subscribers.indexOf(subscriber);
    if (index >= 0) subscribers.splice(index, 1);
  };
}

export function notifyCodexChange(): void {
  for (const subscriber of [...subscribers]) {
    try {
      subscriber();
    } catch (error) {
      console.error("A Codex subscriber failed", error);
    }
  }
}

function readState(value: unknown): CodexState {
  const record = (typeof value === "object" && value !== null ? value : {}) as Partial<CodexState>;
  return {
    enabled: record.enabled === true,
    shares: Array.isArray(record.shares) ? record.shares : [],
    error: typeof record.error === "string" ? record.error : null,
  };
}

// Takes a status result; subscribers run only when its text differs from the held one.
export function acceptCodexStatus(value: unknown): void {
  const next = readState(value);
  const text = JSON.stringify(next);
  if (text === stateText) return;
  state = next;
  stateText = text;
  notifyCodexChange();
}

export function refreshCodexState(): Promise<void> {
  if (!isInsideShell() || isLocked()) return Promise.resolve();
  inFlight ??= invoke("codex_status")
    .then(acceptCodexStatus)
    .finally(() => {
      inFlight = undefined;
    });
  return inFlight;
}

// Locking shows every share paused at once; the back end pauses them itself.
export function markAllPaused(): void {
  for (const share of state.shares) share.paused = true;
  stateText = JSON.stringify(state);
  notifyCodexChange();
}

export async function codexAccess(share: ShareRecord, action: ShareAction): Promise<void> {
  if (action === "pause") {
    share.paused = true;
    stateText = JSON.stringify(state);
    notifyCodexChange();
  }
  let failure: { error: unknown } | undefined;
  try {
    await invoke("codex_access", { shareId: share.id, action });
  } catch (error) {
    failure = { error };
  }
  await refreshCodexState().catch(() => undefined);
  if (failure) throw failure.error;
}

export function publishCodexTerminal(sessionId: string, terminal: Terminal): void {
  const share = codexState(sessionId);
  if (!share || share.private || !isInsideShell()) return;
  invoke("codex_publish", { id: sessionId, epoch: share.privacyEpoch, snapshot: terminalSnapshotText(terminal) }).catch(
    () => undefined,
  );
}

// For tests: back to the state of a fresh page.
export function resetCodexState(): void {
  state = { enabled: false, shares: [], error: null };
  stateText = JSON.stringify(state);
  inFlight = undefined;
  subscribers.length = 0;
}
