// The emulator brings its scroll bar up to date on every line the buffer scrolls by: new
// scroll dimensions and a new scroll position, a handful of objects each time. In a flood of
// short lines that costs more than parsing them, while the bar is only seen once a frame.
// This moves the update triggered by scrolling into the emulator's next render frame; updates
// it makes for other reasons (a resize, a user's scroll) stay as they are.
import type { Terminal } from "@xterm/xterm";

interface ViewportInternals {
  _sync(...ydisp: [number?]): void;
}

interface RenderInternals {
  addRefreshCallback(callback: FrameRequestCallback): number;
}

interface CoreInternals {
  _viewport?: ViewportInternals;
  _renderService?: RenderInternals;
}

// True when the update now waits for the frame. The emulator's release is fixed by the lockfile;
// should its inner shape change, the terminal keeps its own per-line update.
export function syncScrollBarPerFrame(terminal: Terminal): boolean {
  const core = (terminal as unknown as { _core?: CoreInternals })._core;
  const viewport = core?._viewport;
  const render = core?._renderService;
  if (!viewport || !render || typeof viewport._sync !== "function" || typeof render.addRefreshCallback !== "function") {
    return false;
  }
  const sync = viewport._sync.bind(viewport);
  let queued = false;
  viewport._sync = (...ydisp: [number?]) => {
    // Only the buffer's scroll event calls it without a position.
    if (ydisp.length > 0) {
      sync(...ydisp);
      return;
    }
    if (queued) return;
    queued = true;
    // Runs right after the rows are drawn; a disposed terminal cancels its frame.
    render.addRefreshCallback(() => {
      queued = false;
      sync();
    });
  };
  return true;
}
