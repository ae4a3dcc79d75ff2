// How a session page carries out the state machine's effects, in the order the machine
// gives them, on its DOM, its tab and its terminal. A moved-in terminal stays veiled
// until the frame that draws its first output after the commit.
import { translate } from "../i18n";
import { traceMark } from "../platform";
import type { TabManager } from "../tabs/core/tab-manager-types";
import type { TabRecord } from "../tabs/core/tab-record";
import { wipeRequest } from "./core/connection-request";
import { recoveryRecord } from "./core/page-rules";
import type { SessionEffect } from "./core/session-machine";
import { noticeText } from "./core/session-texts";
import { createTerminalVeil } from "./core/terminal-veil";
import type { PageElements } from "./page-elements";
import type { PageNotice } from "./page-notice";
import type { PageState } from "./page-state";
import { announceCodexFailure } from "./session-actions";
import type { SessionIo } from "./session-io";

export interface PageEffectsHost {
  tab: TabRecord;
  state: PageState;
  elements: PageElements;
  tabs: Pick<TabManager, "setSessionActive">;
  notice: Pick<PageNotice, "show" | "hide">;
  // Made after the effects; asked for when an effect needs it.
  io(): SessionIo;
  visible(): boolean;
  render(): void;
  log(text: string): void;
  disconnect(id: string, retainShare: boolean): void;
  endRecovery(): void;
  reactToLibrary(): void;
  scheduleRecovery(): void;
}

export interface PageEffects {
  run(effect: SessionEffect): void;
  // Lays a hidden terminal out where it will show, unseen, and fits it: showing it at
  // "connected" then has no layout to do before the first output.
  layOutUnseen(): void;
  // Hides a moved-in terminal until its first output is drawn.
  veil(): void;
  reset(): void;
}

export function createPageEffects(host: PageEffectsHost): PageEffects {
  const { tab, state, elements } = host;
  const terminalVeil = createTerminalVeil();

  // The library may have changed meanwhile (and the page been rebuilt); a lost
  // session is then reconnected when its turn comes.
  function laterReactToLibrary(): void {
    queueMicrotask(() => {
      if (state.disposed) return;
      host.reactToLibrary();
      if (!state.disposed) host.scheduleRecovery();
    });
  }

  function unveil(): void {
    const focus = terminalVeil.lift();
    if (focus === undefined) return;
    elements.terminal.classList.remove("veiled");
    if (focus && !state.disposed) state.view?.terminal.focus();
  }

  function focus(target: SessionEffect & { kind: "focus" }): void {
    if (!host.visible() || terminalVeil.deferFocus(target.target)) return;
    if (target.target === "secret") elements.secret.focus();
    else if (target.target === "sudo") elements.sudo.focus();
    else if (target.target === "host-key") elements.verifyCancel.focus();
    else state.view?.terminal.focus();
  }

  function run(effect: SessionEffect): void {
    switch (effect.kind) {
      case "render":
        return host.render();
      case "log":
        return host.log(translate(effect.key));
      case "notice":
        return host.notice.show(noticeText(effect.text), effect.detail);
      case "hide-notice":
        return host.notice.hide();
      case "focus":
        return focus(effect);
      case "fit":
        return host.io().fitAndResize();
      case "terminal":
        if (!effect.shown) unveil();
        elements.terminal.classList.remove("unseen");
        elements.terminal.hidden = !effect.shown;
        return;
      case "session-active":
        return host.tabs.setSessionActive(tab.id, effect.active);
      case "clear-inputs":
        elements.secret.value = "";
        elements.sudo.value = "";
        return;
      case "wipe-request":
        wipeRequest(state.pendingRequest);
        delete state.pendingRequest;
        return;
      case "recovery":
        if (effect.change === "ended") host.endRecovery();
        else tab.recovery = recoveryRecord(tab.recovery, effect.change);
        return;
      case "react-to-library":
        return effect.later ? laterReactToLibrary() : host.reactToLibrary();
      case "disconnect":
        return host.disconnect(effect.id, effect.retainShare);
      case "codex-failed":
        return announceCodexFailure(tab);
      case "output":
        return host.io().output(effect.sequence, effect.data, state.core.generation);
      case "attached":
        traceMark("dst_attached");
        state.moving = false;
        elements.page.inert = false;
        if (terminalVeil.veiled()) host.io().whenOutputDrawn(unveil);
        return;
      case "connect":
        // Started by the step that asked; see core/session-flow.
        return;
    }
  }

  return {
    run,
    layOutUnseen() {
      if (!elements.terminal.hidden || !host.visible()) return;
      elements.terminal.classList.add("unseen");
      elements.terminal.hidden = false;
      host.io().fitAndResize();
    },
    veil() {
      terminalVeil.veil();
      elements.terminal.classList.add("veiled");
      elements.terminal.hidden = false;
    },
    reset: () => terminalVeil.reset(),
  };
}
