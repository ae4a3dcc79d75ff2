// The byte path of a live session page: output written into the terminal and
// acknowledged once drawn, input sent in order and in slices, size changes
// passed on, and the agent's copy of the terminal kept and published.
import type { TranslationKey } from "../i18n";
import { invoke } from "../platform";
import type { TerminalView } from "../terminal/view";
import { isConnected } from "./core/session-state";
import { bindSessionIo } from "./io-bind";
import { createInputPath } from "./io-input";
import { createOutputPath } from "./io-output";
import { createPublication } from "./io-publication";
import type { PageElements } from "./page-elements";
import { createOutputAnnouncer } from "./announcements";
import type { PageState } from "./page-state";
import type { SessionServices } from "./session-services";

const RESIZE_DELAY_MS = 80;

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

export function createSessionIo(host: SessionIoHost): SessionIo {
  const { state, elements } = host;
  let resizeTimer: ReturnType<typeof setTimeout> | undefined;
  // New lines of output reach a screen reader only while the page is before the user.
  const announcer = createOutputAnnouncer(() => host.visible() && !host.services().isLocked() && document.hasFocus());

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

  const input = createInputPath(host);
  const binding = bindSessionIo({ state, elements, input, fitAndResize });
  const publication = createPublication(state, host.services);
  const output = createOutputPath({
    state,
    elements,
    services: host.services,
    visible: () => host.visible(),
    schedulePublication: () => publication.schedule(),
    written: () => announcer.written(),
  });

  return {
    attach(view) {
      binding.attach(view);
      announcer.attach(view.terminal);
    },
    output: (sequence, data, generation) => output.output(sequence, data, generation),
    input: (bytes) => input.input(bytes),
    send: (text, execute) => input.send(text, execute),
    fitAndResize,
    whenOutputDrawn: (then) => output.whenOutputDrawn(then),
    writeSnapshot: (text, done) => output.writeSnapshot(text, done),
    pendingBytes: () => input.pendingBytes(),
    idle: () => input.idle(),
    dispose() {
      publication.dispose();
      if (resizeTimer !== undefined) clearTimeout(resizeTimer);
      resizeTimer = undefined;
      binding.unbind();
      announcer.dispose();
    },
  };
}
