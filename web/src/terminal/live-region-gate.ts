// In screen-reader mode the emulator raises an event for every printed character, for the
// live region that reads new output aloud. The region takes the first lines after a key or a
// blur and ignores everything after them until the next key or blur empties it; in a flood
// those ignored events cost about a quarter of the page's work. Once the region is full they
// are not raised. The rows of the screen-reader tree are refreshed as before.
import type { Terminal } from "@xterm/xterm";

// The lines the emulator's live region reads out before it stops taking more.
const LIVE_REGION_LINES = 20;

interface Region {
  _liveRegionLineCount?: unknown;
}

interface CoreInternals {
  _inputHandler?: {
    _onA11yChar?: { fire(char: string): void };
    parse?(...args: unknown[]): unknown;
  };
  _accessibilityManager?: { value?: Region };
}

// True when the gate is in place. The emulator's release is fixed by the lockfile; should its
// inner shape change, every character is announced to the region as before.
export function gateLiveRegion(terminal: Terminal): boolean {
  const core = (terminal as unknown as { _core?: CoreInternals })._core;
  const handler = core?._inputHandler;
  const emitter = handler?._onA11yChar;
  const holder = core?._accessibilityManager;
  if (!handler || !emitter || typeof emitter.fire !== "function" || typeof handler.parse !== "function" || !holder) {
    return false;
  }
  const fire = emitter.fire.bind(emitter);
  const parse = handler.parse.bind(handler);
  // The region changes only when the screen-reader option is set again, never within a parse:
  // it is taken once a chunk, since reading it through its holder for every character costs
  // about as much as the events the gate saves.
  let region = holder.value;
  handler.parse = (...args: unknown[]) => {
    region = holder.value;
    return parse(...args);
  };
  emitter.fire = (char: string) => {
    const lines = region?._liveRegionLineCount;
    if (typeof lines === "number" && lines > LIVE_REGION_LINES) return;
    fire(char);
  };
  return true;
}
