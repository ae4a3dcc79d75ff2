// The window's start of the agent integration: the handler the tab strip uses to share
// tabs, the session pages' link to the shares, and what keeps the page's copy of the
// bridge state fresh (the back end's events, a poll while something is shared, focus,
// unlocking). The agent's operations and approvals are not part of it yet.
import { EVENTS, currentWindow, invoke, isInsideShell, listen } from "../platform";
import { isLocked, onSecurityChange } from "../security";
import { configureSessionServices } from "../sessions/session-services";
import type { SessionController } from "../sessions/controller";
import type { TabManager } from "../tabs/core/tab-manager-types";
import {
  codexAccess,
  codexState,
  codexStateNow,
  markAllPaused,
  onCodexChange,
  publishCodexTerminal,
  refreshCodexState,
  type ShareRecord,
} from "./state";
import { codexActivity, codexError, copySharePrompt } from "./texts";
import { refreshCodexPolicy } from "./policy-cache";
import type { CodexTabAction, CodexTabHandler } from "../tabs/core/codex-entries";
import { detach } from "../support/detach";
import { REJECTIONS } from "../platform/commands";

const POLL_MS = 1000;

type PrivacyResetHandler = (sessionId: string) => boolean;
const privacyResetHandlers: PrivacyResetHandler[] = [];

export function onCodexPrivacyReset(handler: PrivacyResetHandler): () => void {
  privacyResetHandlers.push(handler);
  return () => {
    const index = privacyResetHandlers.indexOf(handler);
    if (index >= 0) privacyResetHandlers.splice(index, 1);
  };
}

interface PrivacyReset {
  sessionId: string;
  shareId: string;
  epoch: number;
}

// Only the session page that owns the session answers; the back end then lets the share
// leave private mode, and only output written after the reset reaches the agent.
export async function answerPrivacyReset(reset: PrivacyReset): Promise<void> {
  if (isLocked()) return;
  if (!privacyResetHandlers.some((handler) => handler(reset.sessionId))) return;
  try {
    await invoke("codex_privacy_ready", { id: reset.sessionId, shareId: reset.shareId, epoch: reset.epoch });
    await refreshCodexState();
    refreshCodexPolicy().catch(() => undefined);
  } catch {
    // the share stays private until the user tries again
  }
}

type CodexSessions = Pick<SessionController, "codexSession" | "onChange">;

export function createCodexHandler(sessions: CodexSessions): CodexTabHandler {
  const sessionId = (tabId: string): string | undefined => sessions.codexSession(tabId)?.id;
  const state = (tabId: string): ShareRecord | undefined => {
    const id = sessionId(tabId);
    const { shares } = codexStateNow();
    return (id === undefined ? undefined : shares.find((share) => share.sessionId === id)) ?? shares.find((share) => share.tabId === tabId);
  };
  const enabled = (): boolean => codexStateNow().enabled && !isLocked();
  return {
    sessionId,
    state,
    enabled,
    available: (tabId) => enabled() && sessionId(tabId) !== undefined,
    async action(tabId: string, action: CodexTabAction) {
      if (isLocked()) throw new Error(REJECTIONS.codexSessionClosed);
      if (action === "view" || action === "control") {
        const session = sessions.codexSession(tabId, true);
        if (!session) throw new Error(REJECTIONS.codexSessionClosed);
        await invoke("codex_share", { id: session.id, title: session.title, snapshot: session.snapshot, tabId, mode: action });
        await refreshCodexState();
        return;
      }
      const share = state(tabId);
      if (!share) return;
      if (action === "copy") await copySharePrompt(share);
      else await codexAccess(share, action);
    },
    activityText: codexActivity,
    errorText: codexError,
  };
}

function pauseAllOnShortcut(event: KeyboardEvent): void {
  if (!(event.metaKey || event.ctrlKey) || !event.shiftKey || event.key !== "Escape") return;
  event.preventDefault();
  invoke("codex_pause_all")
    .then(() => refreshCodexState())
    .catch(() => undefined);
}

const quietly = (): void => {
  refreshCodexState().catch(() => undefined);
};

// The session pages reach the shares through their services; set when this module loads,
// so that a page made early in the window's start-up hears the shares too.
configureSessionServices({
  codexState,
  codexAccess: async (sessionId, action) => {
    const share = codexState(sessionId);
    if (share) await codexAccess(share, action);
  },
  publishCodexTerminal,
  onCodexChange,
  onCodexPrivacyReset,
});

export async function initializeCodex(tabs: TabManager, sessions: SessionController): Promise<void> {
  tabs.setCodexHandler(createCodexHandler(sessions));
  onCodexChange(() => tabs.refreshCodex());
  if (isInsideShell()) {
    await currentWindow().listen<PrivacyReset>(EVENTS.codexPrivacyReset, ({ payload }) =>
      detach(answerPrivacyReset(payload), "Unable to reset a shared tab's privacy"),
    );
    window.addEventListener("keydown", pauseAllOnShortcut, { capture: true });
    await listen(EVENTS.codexChanged, () => {
      quietly();
      refreshCodexPolicy().catch(() => undefined);
    });
    setInterval(() => {
      const { enabled, shares } = codexStateNow();
      if (!document.hidden && enabled && shares.length > 0) quietly();
    }, POLL_MS);
    window.addEventListener("focus", quietly);
    await refreshCodexState();
    refreshCodexPolicy().catch(() => undefined);
  }
  sessions.onChange(() => tabs.refreshCodex());
  onSecurityChange(() => {
    if (isLocked()) {
      markAllPaused();
      return;
    }
    quietly();
    refreshCodexPolicy().catch(() => undefined);
  });
}
