// The Updates section's buttons and the title bar's button bound to their actions, and,
// inside the application, the back end's reports and the window's return to the front.
import { EVENTS, invoke, listen } from "../platform";
import { isLocked } from "../security";
import { detach } from "../support/detach";
import type { UpdateStatus } from "./core/update-state";
import type { UpdatesElements } from "./updates-elements";
import type { UpdateTabs, UpdatesEffects } from "./updates-effects";

const REFRESH_EVERY_MS = 60_000;

export function bindUpdateButtons(elements: UpdatesElements, effects: UpdatesEffects): void {
  const { check, download, install, titleBar } = elements;
  const runCheck = (): void => effects.runCheck();
  const runInstall = (): void => effects.runInstall();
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
}

export interface UpdateWatchHost {
  elements: UpdatesElements;
  effects: UpdatesEffects;
  tabs: UpdateTabs;
  opener(): void;
  menuActions(handler: (action: string) => void): void;
  // A refresh failed: the section says so.
  failed(): void;
}

export function bindUpdateReports(host: UpdateWatchHost): void {
  const { effects, elements } = host;
  const report = (): void => {
    void effects.hasWork().catch(() => undefined);
  };
  host.tabs.onChange(report);
  report();

  const visibleRefresh = (): void => {
    if (document.visibilityState === "visible") void effects.refresh().catch(() => undefined);
  };
  const automaticCheck = (): void => {
    if (document.visibilityState !== "visible") return;
    void effects.refresh().catch(() => undefined);
    void invoke("updates_check", { manual: false }).catch(() => undefined);
  };
  window.addEventListener("focus", visibleRefresh);
  setInterval(visibleRefresh, REFRESH_EVERY_MS);
  window.addEventListener("online", automaticCheck);
  document.addEventListener("visibilitychange", automaticCheck);

  void listen<UpdateStatus>(EVENTS.updatesChanged, (event) => effects.take(event.payload)).then(
    () => effects.refresh().catch(() => host.failed()),
    () => host.failed(),
  );
  host.menuActions((action) => {
    if (isLocked()) return;
    host.opener();
    detach(
      effects
        .refresh()
        .catch(() => host.failed())
        .then(() => {
          const target = action === "download" ? elements.download : action === "install" ? elements.install : elements.check;
          if (!target.disabled) target.click();
        }),
      "Unable to run the update action",
    );
  });
}
