// The input half of a live session page's byte path: keys and pastes sent in order and
// in slices, a paste cleaned of controls first, several lines only once agreed to.
import type { TranslationKey } from "../i18n";
import { invoke } from "../platform";
import { detach } from "../support/detach";
import { commandSendPlan, pasteText } from "../commands/core/command-safety";
import { confirmAction } from "../widgets/confirm-dialog";
import { InputQueue, pasteNeeds, type InputContext } from "./core/input-queue";
import { isConnected } from "./core/session-state";
import type { PageState } from "./page-state";
import type { SessionServices } from "./session-services";
import { REJECTIONS } from "../platform/commands";

const HUMAN_WINDOW_MS = 1000;

export interface InputHost {
  state: PageState;
  services: () => SessionServices;
  notice(key: TranslationKey): void;
  passingNotice(key: TranslationKey): void;
  stop(): void;
}

export interface InputPath {
  input(bytes: Uint8Array): void;
  // Input in the next while counts as typed by a person.
  markHuman(): void;
  paste(pasted: string, execute: boolean, savedCommand: boolean): void;
  send(text: string, execute: boolean): void;
  pendingBytes(): number;
  idle(): Promise<void>;
}

export function createInputPath(host: InputHost): InputPath {
  const { state } = host;
  const encoder = new TextEncoder();

  const queue = new InputQueue({
    stillCurrent(context) {
      const services = host.services();
      return (
        state.core.sessionId === context.sessionId &&
        state.core.generation === context.generation &&
        !services.isLocked() &&
        services.lockEpoch() === context.lockEpoch
      );
    },
    send: (id, human, data) => invoke("ssh_input", { id, human, data }),
    failed(error, context) {
      if (state.core.sessionId !== context.sessionId || error === REJECTIONS.vaultLocked) return;
      host.notice("sshInputFailed");
      // The notice promises the session was stopped: end it, so that the part
      // already sent cannot run with whatever the user types next.
      if (state.core.generation === context.generation) host.stop();
    },
  });

  function input(bytes: Uint8Array): void {
    const services = host.services();
    const id = state.core.sessionId;
    if (!isConnected(state.core) || id === undefined || state.moving || services.isLocked()) return;
    const context: InputContext = { sessionId: id, generation: state.core.generation, lockEpoch: services.lockEpoch() };
    if (!queue.fits(bytes.length)) {
      host.notice("sshPasteTooLarge");
      return;
    }
    const human = performance.now() <= state.humanDeadline;
    if (human) {
      const share = services.codexState(id);
      if (share?.mode === "control" && !share.paused) services.codexAccess(id, "pause").catch(() => undefined);
    }
    queue.enqueue(bytes, human, context);
  }

  function markHuman(): void {
    state.humanDeadline = performance.now() + HUMAN_WINDOW_MS;
  }

  // The terminal turns line breaks into carriage returns and brackets the text
  // when the remote program has switched bracketed paste on. Every paste comes here.
  function paste(pasted: string, execute: boolean, savedCommand: boolean): void {
    const view = state.view;
    if (!isConnected(state.core) || !view || state.moving || state.disposed) return;
    const { text, removed } = pasteText(pasted, view.terminal.modes.bracketedPasteMode);
    if (!queue.fits(pasteNeeds(encoder.encode(text).length, savedCommand))) {
      host.notice("sshPasteTooLarge");
      return;
    }
    markHuman();
    if (removed) host.passingNotice("sshPasteControlsRemoved");
    if (text) view.terminal.paste(text);
    if (execute) input(Uint8Array.of(13));
    view.terminal.focus();
  }

  return {
    input,
    markHuman,
    paste,
    send(text, execute) {
      const view = state.view;
      if (!isConnected(state.core) || !view || state.moving) return;
      const plan = commandSendPlan(text, view.terminal.modes.bracketedPasteMode, execute);
      if (plan.kind === "refuse") {
        host.notice("commandControlRefused");
        return;
      }
      if (plan.kind === "paste") {
        paste(text, execute, true);
        return;
      }
      const { sessionId, generation } = state.core;
      detach(confirmAction("commandMultilineTitle", "commandMultilinePrompt", "commandSendLines").then((agreed) => {
        if (agreed && state.core.sessionId === sessionId && state.core.generation === generation) paste(text, execute, true);
      }), "Unable to send several lines");
    },
    pendingBytes: () => queue.pendingBytes(),
    idle: () => queue.idle(),
  };
}
