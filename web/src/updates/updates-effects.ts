// The Updates section's calls to the back end: status, check, download and install,
// each bounded in time, and the watchdog that gives up on a check that hangs.
import { invoke } from "../platform";
import { isLocked } from "../security";
import { detach } from "../support/detach";
import type { TabManager } from "../tabs/core/tab-manager-types";
import { confirmAction } from "../widgets/confirm-dialog";
import { accept, failureText, windowIsSafe, type SectionState, type UpdateStatus } from "./core/update-state";
import { REJECTIONS } from "../platform/commands";

const CALL_LIMIT_MS = 16_000;
const STATUS_LIMIT_MS = 2_000;
const WATCHDOG_MS = 14_000;
const CHECK_MIN_MS = 350;

export type UpdateTabs = Pick<TabManager, "getTabs" | "onChange" | "closeForUpdate">;

export interface UpdatesEffectsHost {
  state: SectionState;
  tabs: UpdateTabs;
  // Shows the settings page's Updates section.
  opener(): void;
  render(): void;
}

export interface UpdatesEffects {
  take(incoming: UpdateStatus): void;
  refresh(): Promise<void>;
  // Tells the back end whether this window holds work that closing it would lose.
  hasWork(): Promise<boolean>;
  runCheck(): void;
  runInstall(): void;
  // Called on each render: a check under way is watched, a finished one no longer.
  watch(checking: boolean): void;
}

function limited<T>(call: Promise<T>, ms = CALL_LIMIT_MS): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(REJECTIONS.updateCheckTimeout)), ms);
  });
  return Promise.race([call, timeout]).finally(() => clearTimeout(timer));
}

function codeOf(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return "";
}

function setInert(state: SectionState): void {
  const app = document.getElementById("app");
  if (app) app.inert = state.installing || isLocked();
}

export function createUpdatesEffects(host: UpdatesEffectsHost): UpdatesEffects {
  const { state, tabs } = host;
  const render = (): void => host.render();
  let watchdog: ReturnType<typeof setTimeout> | undefined;

  const take = (incoming: UpdateStatus): void => {
    const outcome = accept(state.held, incoming);
    if (!outcome.accepted) return;
    state.held = incoming;
    if (outcome.clearLocalError) state.localError = undefined;
    if (incoming.phase === "installing") {
      state.installing = true;
      setInert(state);
      if (outcome.installingBegins) tabs.closeForUpdate();
    } else if (outcome.installingEnds && state.installing) {
      state.installing = false;
      setInert(state);
    }
    render();
  };

  async function refresh(): Promise<void> {
    if (!state.insideShell) {
      render();
      return;
    }
    take(await limited<UpdateStatus>(invoke("updates_status"), STATUS_LIMIT_MS));
  }

  const hasWork = async (): Promise<boolean> => {
    const safe = windowIsSafe(tabs.getTabs().map((tab) => tab.kind ?? "terminal"));
    if (!state.insideShell) return !safe;
    return await invoke("updates_window_state", { safe });
  };

  const run = async (action: () => Promise<void>): Promise<void> => {
    if (state.busy) return;
    state.busy = true;
    state.localError = undefined;
    render();
    let failed: string | undefined;
    try {
      await action();
    } catch (error) {
      failed = codeOf(error);
      state.localError = failureText(failed);
    } finally {
      state.busy = false;
      try {
        await refresh();
        if (failed !== undefined) state.localError = failureText(failed, state.held);
      } catch {
        state.localError = "updatesErrorHint";
      }
      render();
    }
  };

  const runCheck = (): void => {
    if (state.busy) return;
    state.manualCheck = true;
    detach(run(async () => {
      try {
        await Promise.all([
          limited(invoke("updates_check")),
          new Promise((resolve) => setTimeout(resolve, CHECK_MIN_MS)),
        ]);
      } finally {
        state.manualCheck = false;
      }
    }), "Unable to check for updates");
  };

  const install = async (): Promise<void> => {
    if (isLocked()) return;
    if (state.held?.phase !== "ready") {
      await invoke("updates_download");
      await refresh();
      if ((state.held?.phase as string) !== "ready") throw new Error(REJECTIONS.updateUnavailable);
      if (isLocked()) return;
    }
    const work = await hasWork();
    if (isLocked()) return;
    const confirmed = await confirmAction(
      "updatesInstall",
      work ? "updatesConfirmCloseTabs" : "updatesConfirm",
      work ? "updatesCloseTabsInstall" : "updatesInstall",
    );
    if (!confirmed || isLocked()) return;
    state.installing = true;
    setInert(state);
    try {
      await invoke("updates_install", { closeTabs: work });
    } finally {
      state.installing = false;
      setInert(state);
    }
  };

  const runInstall = (): void => {
    const phase = state.held?.phase;
    if (isLocked() || state.busy || !state.held?.targetVersion) return;
    if (phase === "downloading" || phase === "installing" || phase === "checking") return;
    detach(run(async () => {
      try {
        await install();
      } catch (error) {
        host.opener();
        throw error;
      }
    }), "Unable to install the update");
  };

  function watch(checking: boolean): void {
    if (!checking) {
      if (watchdog !== undefined) clearTimeout(watchdog);
      watchdog = undefined;
      return;
    }
    watchdog ??= setTimeout(() => {
      watchdog = undefined;
      void refresh().then(
        () => {
          if (state.held?.phase === "checking") state.localError = "updatesErrorHint";
          render();
        },
        () => {
          state.localError = "updatesErrorHint";
          render();
        },
      );
    }, WATCHDOG_MS);
  }

  return { take, refresh, hasWork, runCheck, runInstall, watch };
}
