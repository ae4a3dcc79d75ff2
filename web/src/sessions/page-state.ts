// The state of one session page: its session's life (core) and what belongs
// to the page alone, its terminal view and the request on its way.
import type { TerminalView } from "../terminal/view";
import type { ConnectionRequest } from "./core/connection-request";
import { initialSessionState, type SessionState } from "./core/session-state";

export interface PageState {
  // Replaced by each transition; read it afresh after any await.
  core: SessionState;
  disposed: boolean;
  // The tab moves to another window: set while the source prepares the move and
  // while the destination restores it, cleared by the back end's "attached" report
  // or by resuming after a failed move.
  moving: boolean;
  editing: boolean;
  pendingRequest?: ConnectionRequest;
  view?: TerminalView;
  acknowledged: number;
  // A moved-in terminal's snapshot is still being parsed: its size stays until then.
  snapshotPending?: boolean;
  // Called once the acknowledged sequence has advanced (a move waits for it).
  acknowledgedWake?: () => void;
  humanDeadline: number;
  privacyEpoch: number;
}

export function initialPageState(everConnected: boolean): PageState {
  return {
    core: initialSessionState(everConnected),
    disposed: false,
    moving: false,
    editing: false,
    acknowledged: 0,
    humanDeadline: 0,
    privacyEpoch: 0,
  };
}
