// The session page's rules that need no DOM: when its session may be reconnected, edited
// or read for saved secrets, which editor holds its key, its recovery record and its log.
import type { ConnectionSettings } from "../../library/core/records";
import type { SessionRecovery } from "../../tabs/core/tab-record";
import type { RecoveryChange } from "./session-machine";
import { isConnected, isRunning, type SessionState } from "./session-state";

// What the rules read of the page's state.
export interface PageFlags {
  readonly core: SessionState;
  readonly disposed: boolean;
  readonly moving: boolean;
  readonly editing: boolean;
}

const LOG_LINES = 100;
const LOG_TEXT = 2000;

// Adds one line stamped with its time, cut to its bound; the oldest lines past the bound go.
export function appendLogLine(lines: string[], time: string, text: string): void {
  lines.push(`${time}  ${text.slice(0, LOG_TEXT)}`);
  if (lines.length > LOG_LINES) lines.splice(0, lines.length - LOG_LINES);
}

// A lost session is reconnected only by a page that waits for nothing else.
export function mayRecover(page: PageFlags, locked: boolean): boolean {
  return !page.disposed && !page.moving && !isRunning(page.core) && !page.core.recoveryNeedsAction && !locked;
}

// The connection settings are edited only while no session holds them.
export function mayEditConnection(page: PageFlags, locked: boolean): boolean {
  return !page.editing && !page.disposed && !page.moving && !isConnected(page.core) && !locked;
}

// The saved secrets are read again when there are any and no attempt waits on the form.
export function wantsSavedStatus(page: PageFlags, authorizationId: string | undefined, locked: boolean): boolean {
  const core = page.core;
  if (core.credentialId === undefined && authorizationId === undefined) return false;
  if (isRunning(core) || page.disposed || locked) return false;
  return !(core.failed && (core.needsSecret || core.needsSudo));
}

export type KeyChooser = { editor: "authorization" | "server"; id: string };

// The key is chosen in its authorization when it has one, else in the saved server.
export function keyChooser(base: ConnectionSettings, serverId: string | undefined): KeyChooser | undefined {
  if (base.authorizationId !== undefined) return { editor: "authorization", id: base.authorizationId };
  if (serverId !== undefined) return { editor: "server", id: serverId };
  return undefined;
}

// "reconnecting" keeps the directory; a new directory replaces the record. ("ended" only
// clears the mark of the record the tab holds.)
export function recoveryRecord(
  current: SessionRecovery | undefined,
  change: Exclude<RecoveryChange, "ended">,
): SessionRecovery {
  if (change === "reconnecting") {
    const directory = current?.directory;
    return { ...(directory !== undefined ? { directory } : {}), reconnecting: true };
  }
  const path = change.directory;
  return { ...(path !== null ? { directory: path } : {}), reconnecting: false };
}

// The session a page offers to others: only a connected one that is not moving.
export function liveSession(page: PageFlags): string | undefined {
  return isConnected(page.core) && !page.moving ? page.core.sessionId : undefined;
}

// What the page offers while it is busy or connected: a moving page is neither settled
// nor offered to others.
export function pageBusy(page: PageFlags): boolean {
  return isRunning(page.core) || page.moving;
}

export function pageConnected(page: PageFlags): boolean {
  return isConnected(page.core) && !page.moving;
}

// Work begun for an attempt counts only while the page stands and no later attempt began.
export function attemptCurrent(page: PageFlags, generation: number): boolean {
  return !page.disposed && generation === page.core.generation;
}

// The help on reaching the network shows in the network step while no session holds it.
export function showsNetworkHelp(core: SessionState): boolean {
  return core.networkHelp && !isConnected(core) && core.step === 1;
}

// The log follows new lines only while it is scrolled to its end, give or take a few pixels.
export function logFollowsEnd(box: { scrollHeight: number; scrollTop: number; clientHeight: number }): boolean {
  return box.scrollHeight - box.scrollTop - box.clientHeight < 4;
}

// The line that tells the agent and the window about a page: its name, where it goes, how it stands.
export function statusLine(title: string | null, displayName: string, address: string, status: string): string {
  return [title || displayName, address, status].join(" · ");
}
