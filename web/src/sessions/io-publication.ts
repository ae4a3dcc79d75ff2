// The agent's copy of a session's terminal: published a while after it changed, kept
// held or reset as the session's share and its privacy change.
import { detach } from "../support/detach";
import type { PageState } from "./page-state";
import type { SessionServices } from "./session-services";

const PUBLISH_DELAY_MS = 250;

export interface Publication {
  schedule(): void;
  dispose(): void;
}

export function createPublication(state: PageState, services: () => SessionServices): Publication {
  let publishTimer: ReturnType<typeof setTimeout> | undefined;

  function schedule(): void {
    const id = state.core.sessionId;
    if (id === undefined || state.disposed || publishTimer !== undefined) return;
    if (!services().codexState(id)) return;
    publishTimer = setTimeout(() => {
      publishTimer = undefined;
      const current = state.core.sessionId;
      if (current === undefined || !state.view || state.disposed) return;
      services().publishCodexTerminal(current, state.view.codexTerminal());
    }, PUBLISH_DELAY_MS);
  }

  const now = services();
  const cleanups = [
    now.onCodexChange(() => {
      const id = state.core.sessionId;
      const share = id === undefined ? undefined : services().codexState(id);
      if (share && state.view) detach(state.view.prepareCodexHold(), "Unable to load the terminal serializer");
      if (share && share.privacyEpoch !== state.privacyEpoch) {
        state.view?.resetCodexProjection();
        state.privacyEpoch = share.privacyEpoch;
      }
      schedule();
    }),
    now.onCodexPrivacyReset((sessionId) => {
      if (sessionId !== state.core.sessionId || !state.view || state.disposed || state.moving) return false;
      state.view.resetCodexProjection();
      return true;
    }),
  ];

  return {
    schedule,
    dispose() {
      if (publishTimer !== undefined) clearTimeout(publishTimer);
      publishTimer = undefined;
      for (const cleanup of cleanups.splice(0)) cleanup();
    },
  };
}
