// The start-up sequence of a window's page: builds the shell, applies the
// language, checks the build profile, calls each region's initialiser in a
// fixed order and at the end tells the back end that the window may be shown.
import { initializeLanguage, onLanguageChange, translate } from "../i18n";
import type { LayoutRecord } from "../layout/core/layout-record";
import { adoptLayout, initializeLayout } from "../layout/layout-controller";
import { currentWindow, invoke, isInsideShell, traceMark, tracing } from "../platform";
import { iconMarkup } from "../widgets/core/icons";
import { checkBuildProfile } from "../support/build-profile";
import { loadModule } from "../support/module-loader";
import { applyTranslatedAttributes, renderPageShell } from "./page-shell";
import { readRestoredTabs, reclaimSessions } from "./restored-sessions";
import type { IncomingTab, StartupSteps } from "./startup-steps";
import type { TabManager as WindowTabs } from "../tabs/core/tab-manager-types";

// A spare window's page makes at once the terminal view the moved tab will need first, and
// asks for no tab: it starts with an empty strip, and its tab arrives later as in an open
// window.
async function readIncomingTab(steps: StartupSteps): Promise<IncomingTab | undefined> {
  if (!isInsideShell() || currentWindow().label === "main") return undefined;
  if (currentWindow().spare) {
    steps.prepareTerminalView?.(0);
    return undefined;
  }
  return ((await invoke("initial_window_tab")) as IncomingTab | null) ?? undefined;
}

// A spare window takes the layout of the tab that claims it, and marks itself claimed, which
// a test driver reads to tell the windows a user has from the spare.
function claimHook(): ((layout: LayoutRecord) => void) | undefined {
  if (!isInsideShell() || !currentWindow().spare) return undefined;
  return (layout) => {
    adoptLayout(layout);
    document.documentElement.dataset.claimed = "";
  };
}

function startMigration(steps: StartupSteps): void {
  try {
    Promise.resolve(steps.startCredentialMigration?.()).catch((error: unknown) => {
      console.error("Unable to migrate credentials", error);
    });
  } catch (error) {
    console.error("Unable to migrate credentials", error);
  }
}

async function runSteps(steps: StartupSteps, markRendered: () => void): Promise<void> {
  const language = initializeLanguage();
  language.catch(() => undefined); // awaited below; this only keeps an early failure from going unhandled
  renderPageShell();
  markRendered();
  onLanguageChange(() => applyTranslatedAttributes());
  applyTranslatedAttributes();
  await language;
  await checkBuildProfile();
  if (steps.initializeLockScreen) await steps.initializeLockScreen();
  // A page that starts again after its own ended takes back the window's live sessions.
  const restored = steps.createTabStrip ? await readRestoredTabs() : [];
  const incoming = restored.length > 0 ? undefined : await readIncomingTab(steps);
  traceMark("page_incoming", incoming ? 1 : 0);
  const currentLayout = await initializeLayout(incoming?.layout);

  const claimed = restored.length > 0 ? undefined : claimHook();
  if (restored.length > 0 && isInsideShell() && currentWindow().spare) document.documentElement.dataset.claimed = "";
  const tabs = steps.createTabStrip?.(iconMarkup("close"), currentLayout, incoming?.tab, claimed, restored);
  if (tabs) steps.initializeEditors?.(tabs);
  const sessions = tabs ? steps.createTerminalSessions?.(tabs) : undefined;
  if (tabs && sessions) {
    if (steps.initializeCodex) await steps.initializeCodex(tabs, sessions);
    steps.initializeCommandsSidebar?.(tabs, sessions);
  }
  if (tabs) {
    steps.initializeServersSidebar?.(tabs);
    steps.initializeAuthorizationsSidebar?.(tabs);
  }
  if (tabs && steps.loadWireGuardLibrary) {
    const [vpn, wireGuard] = await Promise.all([loadModule("vpn"), steps.loadWireGuardLibrary()]);
    // The strip that createTabStrip made is the full tab manager.
    vpn.initializeVpnSidebar(tabs as Parameters<typeof vpn.initializeVpnSidebar>[0]);
    await wireGuard.initializeWireGuard();
  }
  startMigration(steps);
  steps.removeOrphanedSecrets?.();
  if (steps.initializeAutomaticBackups) await steps.initializeAutomaticBackups();
  await Promise.all([tabs && steps.initializeSettingsPage ? steps.initializeSettingsPage(tabs) : undefined, language]);
  traceMark("page_steps_done");
  if (incoming && sessions) await sessions.restore(incoming.tab.id);
  if (restored.length > 0 && tabs && sessions) {
    const strip = tabs as WindowTabs;
    await reclaimSessions(restored, (tabId) => sessions.restore(tabId), (tabId) => strip.close(tabId, true));
  }
  traceMark("page_restored");
  if (tabs) await tabs.ready;
  // Forces the layout, so that the first frame shown is complete.
  document.getElementById("app")?.getBoundingClientRect();
  // A spare terminal view is made a while after the window shows (also when showing fails).
  if (sessions) steps.prepareTerminalView?.();
  traceMark("page_ready");
  if (isInsideShell()) await invoke("window_ready");
  if (tracing()) requestAnimationFrame(() => traceMark("page_first_frame"));
}

function showStartupFailure(shellRendered: boolean): void {
  let notice = shellRendered ? document.getElementById("tab-notification") : null;
  if (!notice) {
    notice = document.createElement("div");
    notice.className = "tab-notification";
    notice.setAttribute("role", "alert");
    document.getElementById("app")?.append(notice);
  }
  notice.textContent = translate("initializationError");
  notice.hidden = false;
}

export async function startWindow(steps: StartupSteps = {}): Promise<void> {
  let shellRendered = false;
  try {
    await runSteps(steps, () => {
      shellRendered = true;
    });
  } catch (error) {
    console.error("Unable to initialize window", error);
    showStartupFailure(shellRendered);
    // The first window is shown with the notice; other windows are given up by the back end.
    if (isInsideShell() && currentWindow().label === "main") {
      await invoke("window_ready").catch((showError: unknown) => {
        console.error("Unable to show the window", showError);
      });
    }
  }
}
