// The Updates section of the settings page and the title bar's update button: mirrors the
// back end's update state, runs check, download and install, and tells the back end
// whether this window holds work that closing it would lose.
import { onLanguageChange, translate, type TranslationKey } from "../i18n";
import { EVENTS, invoke, isInsideShell, listen } from "../platform";
import { isLocked } from "../security";
import { detach } from "../support/detach";
import { blockKeysWhile } from "../support/key-blocker";
import type { TabManager } from "../tabs/core/tab-manager-types";
import { confirmAction } from "../widgets/confirm-dialog";
import { makeElement } from "../widgets/elements";
import {
  accept,
  failureText,
  sectionView,
  titleButton,
  windowIsSafe,
  type SectionState,
  type UpdateStatus,
} from "./core/update-state";
import { REJECTIONS } from "../platform/commands";

const CALL_LIMIT_MS = 16_000;
const STATUS_LIMIT_MS = 2_000;
const WATCHDOG_MS = 14_000;
const CHECK_MIN_MS = 350;
const REFRESH_EVERY_MS = 60_000;
const SVG = "http://www.w3.org/2000/svg";

type Tabs = Pick<TabManager, "getTabs" | "onChange" | "closeForUpdate">;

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

function button(id: string, key: TranslationKey, primary: boolean): HTMLButtonElement {
  const element = makeElement("button", primary ? "command-button primary" : "command-button");
  element.type = "button";
  element.id = id;
  element.dataset.updateText = key;
  return element;
}

// `menuActions` hands over the menu's update actions ("check", "download", "install"), also
// those that came before this module was loaded.
export function initializeUpdates(
  section: HTMLElement,
  tabs: Tabs,
  opener: () => void,
  menuActions: (handler: (action: string) => void) => void,
): void {
  const state: SectionState = { busy: false, manualCheck: false, installing: false, insideShell: isInsideShell() };
  let watchdog: ReturnType<typeof setTimeout> | undefined;

  const title = makeElement("h1");
  title.dataset.updateText = "updatesTitle";
  const versionLine = makeElement("p", "settings-hint");
  versionLine.id = "updates-version";
  const statusLine = makeElement("p");
  statusLine.id = "updates-status";
  statusLine.setAttribute("role", "status");
  statusLine.setAttribute("aria-live", "polite");
  const progress = makeElement("progress");
  progress.id = "updates-progress";
  progress.hidden = true;
  const actions = makeElement("div", "command-transfer-actions");
  const check = button("updates-check", "updatesCheck", false);
  const download = button("updates-download", "updatesDownload", true);
  const install = button("updates-install", "updatesInstall", true);
  download.hidden = true;
  install.hidden = true;
  actions.append(check, download, install);
  const hint = makeElement("p", "settings-hint");
  hint.id = "updates-install-hint";
  hint.dataset.updateText = "updatesInstallHint";
  hint.hidden = true;
  const errorLine = makeElement("p", "settings-error");
  errorLine.id = "updates-error";
  errorLine.setAttribute("role", "alert");
  errorLine.hidden = true;
  section.replaceChildren(title, versionLine, statusLine, progress, actions, hint, errorLine);

  const titleBar = document.getElementById("update-available") as HTMLButtonElement | null;
  const ring = document.createElementNS(SVG, "svg");
  ring.setAttribute("class", "update-button-progress");
  ring.setAttribute("viewBox", "0 0 28 28");
  ring.setAttribute("aria-hidden", "true");
  const outline = document.createElementNS(SVG, "rect");
  for (const [name, value] of Object.entries({ x: "1", y: "1", width: "26", height: "26", rx: "7", pathLength: "100" }))
    outline.setAttribute(name, value);
  ring.append(outline);
  titleBar?.append(ring);

  const setInert = (): void => {
    const app = document.getElementById("app");
    if (app) app.inert = state.installing || isLocked();
  };

  const render = (): void => {
    for (const element of section.querySelectorAll<HTMLElement>("[data-update-text]"))
      element.textContent = translate(element.dataset.updateText as TranslationKey);
    const view = sectionView(state);
    if (view.checking) {
      check.classList.add("is-checking");
      check.setAttribute("aria-busy", "true");
      check.textContent = translate("updatesChecking");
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
    } else {
      check.classList.remove("is-checking");
      check.removeAttribute("aria-busy");
      if (watchdog !== undefined) clearTimeout(watchdog);
      watchdog = undefined;
    }
    check.disabled = view.checkDisabled;
    download.hidden = !view.downloadShown;
    download.disabled = view.downloadDisabled;
    install.hidden = !view.installShown;
    hint.hidden = !view.installShown;
    install.disabled = view.installDisabled;
    versionLine.textContent = view.versionLine === undefined ? "" : translate("updatesVersion", { version: view.versionLine });
    statusLine.hidden = view.status === undefined;
    statusLine.textContent = view.status ? translate(view.status.key, view.status.values) : "";
    progress.hidden = view.progress === "hidden";
    if (typeof view.progress === "object") {
      progress.max = view.progress.max;
      progress.value = view.progress.value;
    } else progress.removeAttribute("value");
    errorLine.hidden = view.errorLine === undefined;
    errorLine.textContent = view.errorLine ? translate(view.errorLine) : "";

    if (!titleBar) return;
    const badge = titleButton(state);
    titleBar.hidden = badge.hidden;
    const text = badge.text ? translate(badge.text.key, badge.text.values) : "";
    titleBar.dataset.tooltip = text;
    titleBar.setAttribute("aria-label", text);
    titleBar.removeAttribute("title");
    titleBar.disabled = badge.disabled;
    if (badge.busy) titleBar.setAttribute("aria-busy", "true");
    else titleBar.removeAttribute("aria-busy");
    ring.style.display = badge.ring === "hidden" ? "none" : "";
    ring.classList.toggle("indeterminate", badge.ring === "indeterminate");
    outline.setAttribute("stroke-dasharray", typeof badge.ring === "number" ? `${badge.ring} 100` : "25 75");
  };

  const take = (incoming: UpdateStatus): void => {
    const outcome = accept(state.held, incoming);
    if (!outcome.accepted) return;
    state.held = incoming;
    if (outcome.clearLocalError) state.localError = undefined;
    if (incoming.phase === "installing") {
      state.installing = true;
      setInert();
      if (outcome.installingBegins) tabs.closeForUpdate();
    } else if (outcome.installingEnds && state.installing) {
      state.installing = false;
      setInert();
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

  const runInstall = (): void => {
    const phase = state.held?.phase;
    if (isLocked() || state.busy || !state.held?.targetVersion) return;
    if (phase === "downloading" || phase === "installing" || phase === "checking") return;
    detach(run(async () => {
      try {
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
        setInert();
        try {
          await invoke("updates_install", { closeTabs: work });
        } finally {
          state.installing = false;
          setInert();
        }
      } catch (error) {
        opener();
        throw error;
      }
    }), "Unable to install the update");
  };

  check.addEventListener("click", runCheck);
  download.addEventListener("click", runInstall);
  install.addEventListener("click", runInstall);
  titleBar?.addEventListener("click", () => {
    titleBar.classList.add("tooltip-dismissed");
    runInstall();
  });
  titleBar?.addEventListener("pointerdown", () => titleBar.classList.add("tooltip-dismissed"));
  titleBar?.addEventListener("keydown", (event) => {
    if (event.key === "Escape") titleBar.classList.add("tooltip-dismissed");
  });
  for (const name of ["pointerenter", "focus"])
    titleBar?.addEventListener(name, () => titleBar.classList.remove("tooltip-dismissed"));
  window.addEventListener("blur", () => titleBar?.classList.add("tooltip-dismissed"));

  // While installing, no key reaches any other handler.
  blockKeysWhile(() => state.installing);

  onLanguageChange(render);
  render();
  if (!state.insideShell) return;

  const report = (): void => {
    void hasWork().catch(() => undefined);
  };
  tabs.onChange(report);
  report();

  const visibleRefresh = (): void => {
    if (document.visibilityState === "visible") void refresh().catch(() => undefined);
  };
  const automaticCheck = (): void => {
    if (document.visibilityState !== "visible") return;
    void refresh().catch(() => undefined);
    void invoke("updates_check", { manual: false }).catch(() => undefined);
  };
  window.addEventListener("focus", visibleRefresh);
  setInterval(visibleRefresh, REFRESH_EVERY_MS);
  window.addEventListener("online", automaticCheck);
  document.addEventListener("visibilitychange", automaticCheck);

  void listen<UpdateStatus>(EVENTS.updatesChanged, (event) => take(event.payload)).then(
    () =>
      refresh().catch(() => {
        state.localError = "updatesErrorHint";
        render();
      }),
    () => {
      state.localError = "updatesErrorHint";
      render();
    },
  );
  menuActions((action) => {
    if (isLocked()) return;
    opener();
    detach(
      refresh()
        .catch(() => {
          state.localError = "updatesErrorHint";
          render();
        })
        .then(() => {
          const target = action === "download" ? download : action === "install" ? install : check;
          if (!target.disabled) target.click();
        }),
      "Unable to run the update action",
    );
  });
}
