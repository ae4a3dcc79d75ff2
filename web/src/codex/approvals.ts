// The window's half of the agent's operations: fetch those addressed to this window, ask
// the user in one consent dialog at a time, open the tab the agent will use and follow it
// to its end, write command changes into the library, and complete every operation. It
// also keeps the published catalogue current.
import { subscribeAuthorizations } from "../authorizations/authorization-store";
import { subscribeCommands } from "../commands/command-store";

import { EVENTS, currentWindow, invoke, isInsideShell } from "../platform";
import { isLocked, onSecurityChange } from "../security";
import { subscribeServers } from "../servers/server-store";
import { CODEX_CONNECT_FAILED } from "../sessions/session-actions";
import type { SessionController } from "../sessions/controller";
import type { TabManager } from "../tabs/core/tab-manager-types";
import { createOperationHandler } from "./approvals-operations";
import { createCatalogPublisher } from "./catalogue";
import { setCodexCatalogPublisher } from "./permissions";
import { detach } from "../support/detach";
import { ADVISED, REJECTIONS, rejectionIn, refuse, type CodexOperation } from "../platform/commands";

const OPERATION_TIME = 180000;
const FORM_CHANGED = "kestrovan:codex-form-changed";
const SERVER_NOT_FOUND = REJECTIONS.codexServerNotFound;

interface Tracked {
  tabId: string;
  timer: ReturnType<typeof setTimeout>;
  progress?: string;
}

// The agent learns of a conflict and of a server gone from the library by name; every
// other failure is one code.
function failureOf(error: unknown): string {
  const message = error instanceof Error ? error.message : error;
  if (typeof message !== "string") return REJECTIONS.codexOperationFailed;
  if (rejectionIn("codexCommandConflict", message)) return ADVISED.codexCommandConflict;
  return message === SERVER_NOT_FOUND ? SERVER_NOT_FOUND : REJECTIONS.codexOperationFailed;
}

export interface OperationHooks {
  // Refreshes the window's copy of the policy; none until the settings provide one.
  refreshPolicy?: () => Promise<void>;
}

export async function initializeCodexOperations(
  tabs: TabManager,
  sessions: SessionController,
  hooks: OperationHooks = {},
): Promise<void> {
  if (!isInsideShell()) return;
  const tracked = new Map<string, Tracked>();
  const inHand = new Set<string>();
  const dialogs = new Map<AbortController, string>();
  let chain: Promise<unknown> = Promise.resolve();
  let fetching = false;
  let fetchAgain = false;
  const requestPublication = createCatalogPublisher();
  // Approving a command folder publishes the catalogue first, through the same loop.
  setCodexCatalogPublisher(requestPublication);
  const refreshPolicy = (): Promise<void> => hooks.refreshPolicy?.() ?? Promise.resolve();

  const forget = (id: string): void => {
    const entry = tracked.get(id);
    if (!entry) return;
    clearTimeout(entry.timer);
    tracked.delete(id);
    const tab = tabs.getTabs().find((candidate) => candidate.id === entry.tabId);
    if (tab?.codexOperationId === id) {
      delete tab.codexOperationId;
      window.dispatchEvent(new Event(FORM_CHANGED));
    }
  };
  const complete = (id: string, result: unknown): void => {
    forget(id);
    void invoke("codex_complete", { operationId: id, result }).catch(() => undefined);
  };
  const abortDialogs = (): void => {
    for (const controller of dialogs.keys()) controller.abort();
  };
  const forgetAll = (): void => {
    for (const id of [...tracked.keys()]) forget(id);
  };

  const sweep = (): void => {
    for (const [id, entry] of [...tracked]) {
      const session = sessions.codexSession(entry.tabId, true);
      if (session) {
        complete(id, { tab_id: entry.tabId, snapshot: session.snapshot });
      } else if (!tabs.getTabs().some((tab) => tab.id === entry.tabId)) {
        complete(id, { error: REJECTIONS.codexTabClosed });
      } else {
        const progress = sessions.codexProgress(entry.tabId);
        if (progress !== entry.progress) {
          entry.progress = progress;
          void invoke("codex_progress", { operationId: id, progress }).catch(() => undefined);
        }
      }
    }
  };

  const listed = async (id: string): Promise<boolean> =>
    (await invoke("codex_pending")).some((operation) => operation.id === id);

  // One consent dialog at a time, in arrival order.
  const consentStep = <A extends string>(id: string, ask: (signal: AbortSignal) => Promise<A>): Promise<A> => {
    const step = chain.catch(() => undefined).then(async () => {
      const controller = new AbortController();
      dialogs.set(controller, id);
      const timer = setTimeout(() => controller.abort(), OPERATION_TIME);
      try {
        if (isLocked()) refuse(REJECTIONS.vaultLocked);
        if (!(await listed(id))) refuse(REJECTIONS.codexOperationUnavailable);
        const answer = await ask(controller.signal);
        await invoke("codex_decide", { operationId: id, decision: answer as "deny" });
        return answer;
      } finally {
        clearTimeout(timer);
        dialogs.delete(controller);
      }
    });
    chain = step;
    return step;
  };

  const begin = (id: string): Promise<unknown> => invoke("codex_begin", { operationId: id });

  const track = (id: string, tabId: string): void => {
    const timer = setTimeout(() => complete(id, { error: REJECTIONS.codexOperationExpired }), OPERATION_TIME);
    tracked.set(id, { tabId, timer });
    sweep();
  };

  const handle = createOperationHandler({
    tabs,
    consentStep,
    begin,
    track,
    complete,
    requestPublication,
  });

  const start = (operation: CodexOperation): void => {
    if (inHand.has(operation.id)) return;
    inHand.add(operation.id);
    handle(operation)
      .catch((failure) => {
        if (!tracked.has(operation.id)) complete(operation.id, { error: failureOf(failure) });
      })
      .finally(() => inHand.delete(operation.id));
  };

  // A request that comes while a fetch runs may name an operation that fetch did not list
  // yet, so one more fetch follows it.
  const fetchPending = async (): Promise<void> => {
    if (fetching) {
      fetchAgain = true;
      return;
    }
    fetching = true;
    try {
      do {
        fetchAgain = false;
        if (isLocked()) break;
        try {
          const operations = await invoke("codex_pending");
          for (const operation of operations) start(operation);
        } catch {
          // The next event or unlock fetches again.
        }
      } while (fetchAgain);
    } finally {
      fetching = false;
    }
  };

  const own = currentWindow();
  await own.listen(EVENTS.codexAllRevoked, () => {
    abortDialogs();
    forgetAll();
  });
  await own.listen(EVENTS.codexOperation, () => detach(fetchPending(), "Unable to fetch the agent's operations"));
  await own.listen(EVENTS.codexChanged, () => {
    void refreshPolicy().catch(() => undefined);
    if (dialogs.size === 0) return;
    invoke("codex_pending")
      .then((operations) => {
        const still = new Set(operations.map((operation) => operation.id));
        for (const [controller, id] of dialogs) if (!still.has(id)) controller.abort();
      })
      .catch(abortDialogs);
  });
  window.addEventListener(CODEX_CONNECT_FAILED, (event) => {
    const id = (event as CustomEvent<unknown>).detail;
    if (typeof id === "string" && tracked.has(id)) complete(id, { error: REJECTIONS.codexConnectionFailed });
  });
  sessions.onCodexProgress(sweep);
  sessions.onChange(sweep);
  tabs.onChange(sweep);
  // Each step runs whether or not the one before it failed: a library the catalogue cannot
  // be built from must not keep the policy stale or leave operations unfetched.
  const ignoring = (step: () => Promise<void>): Promise<void> => step().catch(() => undefined);
  const librariesChanged = (): void => {
    detach(ignoring(requestPublication).then(() => ignoring(refreshPolicy)), "Unable to publish the library to the agent");
  };
  subscribeServers(librariesChanged);
  subscribeCommands(librariesChanged);
  subscribeAuthorizations(librariesChanged);
  onSecurityChange(() => {
    if (isLocked()) {
      abortDialogs();
      forgetAll();
      return;
    }
    const afterUnlock = async (): Promise<void> => {
      await ignoring(requestPublication);
      await ignoring(refreshPolicy);
      await fetchPending();
    };
    detach(afterUnlock(), "Unable to fetch the agent's operations after the unlock");
  });
  await requestPublication();
  await refreshPolicy();
  await fetchPending();
}
