// A moved-in terminal is laid out, drawn into and fitted while it waits for its session,
// but not seen: it shows in the frame that draws its first output after the commit, so
// that its snapshot and that output appear together. A focus asked for meanwhile waits.
import type { FocusTarget } from "./session-machine";

export interface TerminalVeil {
  veiled(): boolean;
  veil(): void;
  // Lifts the veil: answers whether the terminal takes the focus now, or undefined when
  // there was no veil to lift.
  lift(): boolean | undefined;
  // Whether a focus on `target` waits for the veil to lift.
  deferFocus(target: FocusTarget): boolean;
  reset(): void;
}

export function createTerminalVeil(): TerminalVeil {
  let veiled = false;
  let focusOnReveal = false;
  return {
    veiled: () => veiled,
    veil() {
      veiled = true;
    },
    lift() {
      if (!veiled) return undefined;
      veiled = false;
      const focus = focusOnReveal;
      focusOnReveal = false;
      return focus;
    },
    deferFocus(target) {
      if (target !== "terminal" || !veiled) return false;
      focusOnReveal = true;
      return true;
    },
    reset() {
      veiled = false;
    },
  };
}
