// The terminal mount's events bound to the byte path: typing marks input as a person's,
// pastes and the middle button take the paste path, the selection is offered as the
// primary selection, and a changed size refits the terminal.
import { invoke } from "../platform";
import type { TerminalView } from "../terminal/view";
import type { InputPath } from "./io-input";
import type { PageElements } from "./page-elements";
import type { PageState } from "./page-state";

// A selection being dragged changes many times a second; it is offered once it rests.
const PRIMARY_DELAY_MS = 100;
const MIDDLE_BUTTON = 1;
const HUMAN_EVENTS = ["keydown", "paste", "beforeinput", "compositionstart", "compositionend"] as const;

export interface IoBindHost {
  state: PageState;
  elements: PageElements;
  input: InputPath;
  fitAndResize(): void;
}

export interface IoBinding {
  // Binds a view's own terminal events once it exists.
  attach(view: TerminalView): void;
  unbind(): void;
}

function binaryBytes(text: string): Uint8Array {
  const bytes = new Uint8Array(text.length);
  for (let index = 0; index < text.length; index += 1) bytes[index] = text.charCodeAt(index) & 0xff;
  return bytes;
}

export function bindSessionIo(host: IoBindHost): IoBinding {
  const { state, elements, input } = host;
  const encoder = new TextEncoder();
  const cleanups: Array<() => void> = [];
  let primaryTimer: ReturnType<typeof setTimeout> | undefined;
  // Set from a middle button's release to the end of its task: the paste the web view
  // fires for it carries the clipboard (or nothing), not the primary selection.
  let middlePaste = false;
  const markHuman = (): void => input.markHuman();

  // Every paste into the terminal (the menu's Paste and its shortcut, the middle button)
  // takes the paste path, never the terminal's own.
  function onPaste(event: Event): void {
    event.preventDefault();
    event.stopImmediatePropagation();
    if (middlePaste) return;
    const text = (event as ClipboardEvent).clipboardData?.getData("text/plain") ?? "";
    if (text) input.paste(text, false, false);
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
        input.paste(text, false, false);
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
    const observer = new ResizeObserver(() => host.fitAndResize());
    observer.observe(elements.mount);
    cleanups.push(() => observer.disconnect());
  }

  return {
    attach(view) {
      view.terminal.onData((text) => input.input(encoder.encode(text)));
      view.terminal.onBinary((text) => input.input(binaryBytes(text)));
      view.terminal.onSelectionChange(offerSelection);
    },
    unbind() {
      if (primaryTimer !== undefined) clearTimeout(primaryTimer);
      primaryTimer = undefined;
      for (const cleanup of cleanups.splice(0)) cleanup();
    },
  };
}
