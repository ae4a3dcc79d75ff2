// The session page's notice and the help on reaching the network placed beside it: the
// notice is logged, and the help sits under the notice that names the cause when both
// are in the network step.
import { showsNetworkHelp } from "./core/page-rules";
import { isRunning } from "./core/session-state";
import { createNetworkHelp } from "./network-help";
import type { PageElements } from "./page-elements";
import { placeNotice } from "./page-render";
import type { PageState } from "./page-state";

// How long a passing notice stays, as long as the window's own notices.
const PASSING_NOTICE_MS = 7000;

export interface PageNotice {
  show(text: string, detail?: string): void;
  // A notice about something done, not a state: it leaves by itself.
  pass(text: string): void;
  hide(): void;
  // Moves the notice and the help to where the state has them.
  place(): void;
  resetHelp(): void;
}

export interface PageNoticeHost {
  elements: PageElements;
  state: PageState;
  locked: () => boolean;
  rerender: () => void;
  log: (text: string) => void;
}

export function createPageNotice({ elements, state, locked, rerender, log }: PageNoticeHost): PageNotice {
  const networkHelp = createNetworkHelp({ locked, rerender });
  const networkHelpHome = elements.stepItems[1]?.item.querySelector(".session-step-body");

  // In the page only while shown.
  function renderNetworkHelp(): void {
    const shown = showsNetworkHelp(state.core);
    networkHelp.render({ shown, running: isRunning(state.core) });
    const help = networkHelp.element;
    if (!shown) help.remove();
    else if (elements.notice.parentElement === networkHelpHome) {
      if (elements.notice.nextElementSibling !== help) elements.notice.after(help);
    } else if (networkHelpHome && help.parentElement !== networkHelpHome) networkHelpHome.append(help);
  }

  function place(): void {
    placeNotice(elements, state.core);
    renderNetworkHelp();
  }

  let passingTimer: ReturnType<typeof setTimeout> | undefined;

  function stopPassing(): void {
    if (passingTimer !== undefined) clearTimeout(passingTimer);
    passingTimer = undefined;
  }

  function hide(): void {
    stopPassing();
    elements.notice.hidden = true;
    elements.notice.textContent = "";
  }

  function show(text: string, detail?: string): void {
    stopPassing();
    elements.notice.textContent = text;
    elements.notice.hidden = false;
    log(detail ? `${text} · ${detail}` : text);
    place();
  }

  return {
    show,
    pass(text) {
      show(text);
      passingTimer = setTimeout(hide, PASSING_NOTICE_MS);
    },
    hide,
    place,
    resetHelp: () => networkHelp.reset(),
  };
}
