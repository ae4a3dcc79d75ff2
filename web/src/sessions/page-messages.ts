// A session's messages as the page takes them: those of an older attempt, or from before
// the view exists, are dropped; a connection is told to a screen reader.
import { translate } from "../i18n";
import { traceMark } from "../platform";
import { announce } from "./announcements";
import type { SessionEvent } from "./core/session-events";
import type { SessionInput } from "./core/session-machine";
import { attemptCurrent } from "./core/page-rules";
import type { PageState } from "./page-state";

export interface PageMessagesHost {
  state: PageState;
  recovery: { connected(): void };
  locked(): boolean;
  displayName(): string;
  dispatch(input: SessionInput): unknown;
}

export function createMessageHandler(host: PageMessagesHost): (message: SessionEvent, generation: number) => void {
  const { state } = host;
  return (message, generation) => {
    // Each output chunk would write the trace out: only a session's first is marked.
    if (message.type !== "data" || message.sequence <= 1) traceMark(`page_${message.type}`);
    if (!attemptCurrent(state, generation) || !state.view) return;
    if (message.type === "connected") {
      host.recovery.connected();
      if (!host.locked() && document.hasFocus()) announce(translate("sshConnectedTo", { name: host.displayName() }));
    }
    host.dispatch({ type: "message", message });
  };
}

// The terminal's rows, as a screen reader lists them, named by the tab they belong to: the
// view may have been made ahead of need, before there was a tab.
export function nameTerminalRows(state: PageState, title: string): void {
  const rows = state.view?.terminal.element?.querySelector(".xterm-accessibility-tree");
  const name = translate("terminalRows", { title });
  if (rows && rows.getAttribute("aria-label") !== name) rows.setAttribute("aria-label", name);
}
