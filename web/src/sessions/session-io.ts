// The byte path of a live session page: output written into the terminal and
// acknowledged once drawn, input sent in order and in slices, size changes
// passed on, and the agent's copy of the terminal kept and published.
import type { TranslationKey } from "../i18n";
import { invoke, releaseOutput, traceMark, tracing } from "../platform";
import { detach } from "../support/detach";
import type { TerminalView } from "../terminal/view";
import { commandSendPlan, pasteText } from "../commands/core/command-safety";
import { confirmAction } from "../widgets/confirm-dialog";
import { InputQueue, pasteNeeds, type InputContext } from "./core/input-queue";
import type { PageElements } from "./page-elements";
import { isConnected } from "./core/session-state";
import type { PageState } from "./page-state";
import type { SessionServices } from "./session-services";
import { REJECTIONS } from "../platform/commands";

const HUMAN_WINDOW_MS = 1000;
const RESIZE_DELAY_MS = 80;
const PUBLISH_DELAY_MS = 250;
// A selection being dragged changes many times a second; it is offered once it rests.
const PRIMARY_DELAY_MS = 100;
const MIDDLE_BUTTON = 1;
const HUMAN_EVENTS = ["keydown", "paste", "beforeinput", "compositionstart", "compositionend"] as const;

export interface SessionIoHost {
  state: PageState;
  elements: PageElements;
  services: () => SessionServices;
  notice(key: TranslationKey): void;
  // A notice that leaves by itself.
  passingNotice(key: TranslationKey): void;
  // Ends the session so that a half-sent input cannot stay at the remote prompt.
  stop(): void;
  visible(): boolean;
}

export interface SessionIo {
  attach(view: TerminalView): void;
  output(sequence: number, data: Uint8Array | number[], generation: number): void;
  input(bytes: Uint8Array): void;
  send(text: string, execute: boolean): void;
  fitAndResize(): void;
  // Runs `then` in the animation frame that draws the chunks handed to the terminal by
  // then, or in the next frame when none is being parsed.
  whenOutputDrawn(then: () => void): void;
  // Writes a moved-in terminal's snapshot, counted as output on its way.
  writeSnapshot(text: string, done: () => void): void;
  pendingBytes(): number;
  idle(): Promise<void>;
  dispose(): void;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

function binaryBytes(text: string): Uint8Array {
  const bytes = new Uint8Array(text.length);
  for (let index = 0; index < text.length; index += 1) bytes[index] = text.charCodeAt(index) & 0xff;
  return bytes;
}

export function createSessionIo(host: SessionIoHost): SessionIo {
  const { state, elements } = host;
  const encoder = new TextEncoder();
  let resizeTimer: ReturnType<typeof setTimeout> | undefined;
  let publishTimer: ReturnType<typeof setTimeout> | undefined;
  let primaryTimer: ReturnType<typeof setTimeout> | undefined;
  // Set from a middle button's release to the end of its task: the paste the web view
  // fires for it carries the clipboard (or nothing), not the primary selection.
  let middlePaste = false;
  const cleanups: Array<() => void> = [];
  // Chunks handed to the terminal and not yet parsed, and what waits for them to be drawn.
  let parsing = 0;
  let afterParsed: (() => void) | undefined;

  function parsed(): void {
    parsing -= 1;
    if (!afterParsed || parsing > 0) return;
    // The terminal asked for the frame that draws these rows while it parsed them, so this
    // runs after it, in the same frame.
    const then = afterParsed;
    afterParsed = undefined;
    requestAnimationFrame(then);
  }

  function whenOutputDrawn(then: () => void): void {
    requestAnimationFrame(() => {
      if (parsing > 0) afterParsed = then;
      else then();
    });
  }

  // While the application traces: the last chunk parsed, marked in the frame that draws it.
  let drawnSequence = 0;
  let drawnFrame = false;

  function traceDrawn(sequence: number): void {
    drawnSequence = sequence;
    if (drawnFrame) return;
    drawnFrame = true;
    requestAnimationFrame(() => {
      drawnFrame = false;
      traceMark(host.visible() && !elements.terminal.hidden ? "drawn" : "parsed_hidden", drawnSequence);
    });
  }

  // Output is decoded here rather than by the terminal, which drops bytes that are not
  // UTF-8 without a trace: each undecodable sequence shows as U+FFFD, as desktop terminals
  // show it, and a sequence cut at a chunk's end waits for the next chunk. One decoder per
  // connection, so that nothing left of the last one leads the next one's output.
  let decoder = new TextDecoder("utf-8", { ignoreBOM: true });
  let decoderGeneration: number | undefined;

  function decode(bytes: Uint8Array, generation: number): string {
    if (generation !== decoderGeneration) {
      decoder = new TextDecoder("utf-8", { ignoreBOM: true });
      decoderGeneration = generation;
    }
    return decoder.decode(bytes, { stream: true });
  }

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

  function schedulePublication(): void {
    const id = state.core.sessionId;
    if (id === undefined || state.disposed || publishTimer !== undefined) return;
    if (!host.services().codexState(id)) return;
    publishTimer = setTimeout(() => {
      publishTimer = undefined;
      const current = state.core.sessionId;
      if (current === undefined || !state.view || state.disposed) return;
      host.services().publishCodexTerminal(current, state.view.codexTerminal());
    }, PUBLISH_DELAY_MS);
  }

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

  function fitAndResize(): void {
    const view = state.view;
    if (!view || state.disposed || state.moving || state.snapshotPending) return;
    if (elements.page.hidden || elements.terminal.hidden) return;
    if (!elements.mount.clientWidth || !elements.mount.clientHeight) return;
    view.shown();
    view.fit.fit();
    if (resizeTimer !== undefined) clearTimeout(resizeTimer);
    resizeTimer = undefined;
    const id = state.core.sessionId;
    if (id === undefined || !isConnected(state.core)) return;
    resizeTimer = setTimeout(() => {
      resizeTimer = undefined;
      if (state.core.sessionId !== id || !state.view) return;
      const { cols, rows } = state.view.terminal;
      invoke("ssh_resize", { id, cols: clamp(cols, 2, 500), rows: clamp(rows, 1, 300) }).catch(() => undefined);
    }, RESIZE_DELAY_MS);
  }

  // Every paste into the terminal (the menu's Paste and its shortcut, the middle button)
  // takes the paste path above, never the terminal's own.
  function onPaste(event: Event): void {
    event.preventDefault();
    event.stopImmediatePropagation();
    if (middlePaste) return;
    const text = (event as ClipboardEvent).clipboardData?.getData("text/plain") ?? "";
    if (text) paste(text, false, false);
  }

  // The middle button pastes the primary selection, which only the back end can read.
  function onMiddleRelease(event: Event): void {
    if ((event as MouseEvent).button !== MIDDLE_BUTTON || !state.view) return;
    middlePaste = true;
    setTimeout(() => {
      middlePaste = false;
    });
    markHuman();
    const { sessionId, generation } = state.core;
    invoke("primary_selection_read", {}).then(
      (text) => {
        if (!text || state.core.sessionId !== sessionId || state.core.generation !== generation) return;
        markHuman();
        paste(text, false, false);
      },
      () => undefined,
    );
  }

  // What is selected in the terminal becomes the primary selection, as other programs
  // expect on this desktop.
  function offerSelection(): void {
    if (primaryTimer !== undefined) clearTimeout(primaryTimer);
    primaryTimer = setTimeout(() => {
      primaryTimer = undefined;
      const terminal = state.view?.terminal;
      if (!terminal?.hasSelection() || state.disposed) return;
      invoke("primary_selection_set", { text: terminal.getSelection() }).catch(() => undefined);
    }, PRIMARY_DELAY_MS);
  }

  // The terminal's selection is its own, not the document's: the menu's Copy is offered
  // while there is one, and the terminal then writes it to the clipboard.
  function onBeforeCopy(event: Event): void {
    if (state.view?.terminal.hasSelection()) event.preventDefault();
  }

  // The menu's Select All and its shortcut would select the terminal's hidden input; the
  // terminal selects its own buffer instead, screen and scrollback, for Copy to take.
  function onSelectStart(event: Event): void {
    const view = state.view;
    if (!view || event.target !== view.terminal.textarea) return;
    event.preventDefault();
    view.terminal.selectAll();
  }

  const listeners: Array<[string, EventListener]> = [
    ...HUMAN_EVENTS.map((name): [string, EventListener] => [name, markHuman]),
    ["paste", onPaste],
    ["mouseup", onMiddleRelease],
    ["beforecopy", onBeforeCopy],
    ["selectstart", onSelectStart],
  ];
  for (const [name, listener] of listeners) {
    elements.mount.addEventListener(name, listener, { capture: true });
    cleanups.push(() => elements.mount.removeEventListener(name, listener, { capture: true }));
  }
  if (typeof ResizeObserver !== "undefined") {
    const observer = new ResizeObserver(() => fitAndResize());
    observer.observe(elements.mount);
    cleanups.push(() => observer.disconnect());
  }
  const services = host.services();
  cleanups.push(
    services.onCodexChange(() => {
      const id = state.core.sessionId;
      const share = id === undefined ? undefined : host.services().codexState(id);
      if (share && state.view) detach(state.view.prepareCodexHold(), "Unable to load the terminal serializer");
      if (share && share.privacyEpoch !== state.privacyEpoch) {
        state.view?.resetCodexProjection();
        state.privacyEpoch = share.privacyEpoch;
      }
      schedulePublication();
    }),
    services.onCodexPrivacyReset((sessionId) => {
      if (sessionId !== state.core.sessionId || !state.view || state.disposed || state.moving) return false;
      state.view.resetCodexProjection();
      return true;
    }),
  );

  return {
    attach(view) {
      view.terminal.onData((text) => input(encoder.encode(text)));
      view.terminal.onBinary((text) => input(binaryBytes(text)));
      view.terminal.onSelectionChange(offerSelection);
    },
    output(sequence, data, generation) {
      const view = state.view;
      if (!view) return;
      const bytes = data instanceof Uint8Array ? data : Uint8Array.from(data);
      const id = state.core.sessionId;
      const share = id === undefined ? undefined : host.services().codexState(id);
      const toProjection = !share?.private;
      if (!toProjection) view.holdCodexProjection();
      const text = decode(bytes, generation);
      // The array goes back to the stream's pool: only its text is read from here on.
      releaseOutput(bytes);
      // The visible terminal first: its callback sends the acknowledgement, and the
      // projection's parse then overlaps the next chunk's round trip.
      parsing += 1;
      view.terminal.write(text, () => {
        parsed();
        if (tracing()) traceDrawn(sequence);
        schedulePublication();
        const current = state.core.sessionId;
        if (current === undefined || generation !== state.core.generation) return;
        invoke("ssh_ack", { id: current, sequence }).then(
          () => {
            state.acknowledged = sequence;
            state.acknowledgedWake?.();
          },
          () => undefined,
        );
      });
      if (toProjection) view.writeCodex(text);
    },
    input,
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
    fitAndResize,
    whenOutputDrawn,
    writeSnapshot(text, done) {
      const view = state.view;
      if (!view) return;
      parsing += 1;
      view.terminal.write(text, () => {
        done();
        parsed();
      });
    },
    pendingBytes: () => queue.pendingBytes(),
    idle: () => queue.idle(),
    dispose() {
      if (publishTimer !== undefined) clearTimeout(publishTimer);
      if (resizeTimer !== undefined) clearTimeout(resizeTimer);
      if (primaryTimer !== undefined) clearTimeout(primaryTimer);
      publishTimer = resizeTimer = primaryTimer = undefined;
      for (const cleanup of cleanups.splice(0)) cleanup();
    },
  };
}
