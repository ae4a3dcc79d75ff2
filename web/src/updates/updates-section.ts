// The Updates section of the settings page and the title bar's update button: mirrors the
// back end's update state, runs check, download and install, and tells the back end
// whether this window holds work that closing it would lose.
import { onLanguageChange } from "../i18n";
import { isInsideShell } from "../platform";
import { blockKeysWhile } from "../support/key-blocker";
import type { SectionState } from "./core/update-state";
import { bindUpdateButtons, bindUpdateReports } from "./updates-bind";
import { createUpdatesEffects, type UpdateTabs } from "./updates-effects";
import { buildUpdatesElements } from "./updates-elements";
import { renderUpdates } from "./updates-render";

// `menuActions` hands over the menu's update actions ("check", "download", "install"), also
// those that came before this module was loaded.
export function initializeUpdates(
  section: HTMLElement,
  tabs: UpdateTabs,
  opener: () => void,
  menuActions: (handler: (action: string) => void) => void,
): void {
  const state: SectionState = { busy: false, manualCheck: false, installing: false, insideShell: isInsideShell() };
  const elements = buildUpdatesElements(section);
  const render = (): void => effects.watch(renderUpdates(elements, state));
  const effects = createUpdatesEffects({ state, tabs, opener, render });
  bindUpdateButtons(elements, effects);

  // While installing, no key reaches any other handler.
  blockKeysWhile(() => state.installing);

  onLanguageChange(render);
  render();
  if (!state.insideShell) return;
  bindUpdateReports({
    elements,
    effects,
    tabs,
    opener,
    menuActions,
    failed() {
      state.localError = "updatesErrorHint";
      render();
    },
  });
}
