// What a screen reader is told of a terminal page beyond its tree: the newest lines of output
// and a session that has connected. The web view raises no event when text changes inside
// the page (live regions and logs included), so the back end has the window announce them.
import type { Terminal } from "@xterm/xterm";
import { invoke } from "../platform";

// A flood of output becomes an announcement of its newest lines now and then, as screen
// readers read a console, never one a line: at most one per interval, of at most so many lines.
export const ANNOUNCE_INTERVAL_MS = 500;
export const ANNOUNCED_LINES = 3;
// The back end's limit, in characters.
export const ANNOUNCEMENT_LIMIT = 500;
// A line wrapped over more rows than this is read from its newest rows.
const WRAPPED_ROWS = 8;

// Control characters but the line break.
const CONTROLS = /[\u0000-\u0009\u000b-\u001f\u007f-\u009f]/g;

// The text as it is sent: controls as spaces, blank lines left out, the newest characters
// when it is too long.
export function announcementText(text: string): string {
  const lines = text
    .replace(CONTROLS, " ")
    .split("\n")
    .map((line) => line.trimEnd())
    .filter((line) => line.trim() !== "");
  const characters = Array.from(lines.join("\n"));
  return characters.slice(Math.max(0, characters.length - ANNOUNCEMENT_LIMIT)).join("");
}

export function announce(text: string): void {
  const spoken = announcementText(text);
  if (spoken) invoke("announce", { text: spoken }).catch(() => undefined);
}

export interface OutputAnnouncer {
  attach(terminal: Terminal): void;
  // Output has been written into the terminal.
  written(): void;
  dispose(): void;
}

// The lines ended since the last announcement, the newest `count` of them, read from the
// buffer above the cursor's row (the line still being written, a prompt, is not read).
function endedLines(terminal: Terminal, count: number): string[] {
  const buffer = terminal.buffer.active;
  const lines: string[] = [];
  let row = buffer.baseY + buffer.cursorY - 1;
  while (lines.length < count && row >= 0) {
    let text = "";
    for (let rows = 0; row >= 0 && rows < WRAPPED_ROWS; rows += 1) {
      const line = buffer.getLine(row);
      row -= 1;
      if (!line) break;
      text = line.translateToString(rows === 0) + text;
      if (!line.isWrapped) break;
    }
    lines.unshift(text);
  }
  return lines;
}

// Runs `then` once the interval has passed; the function returned cancels it.
export type Later = (then: () => void) => () => void;

function afterInterval(then: () => void): () => void {
  const timer = setTimeout(then, ANNOUNCE_INTERVAL_MS);
  return () => clearTimeout(timer);
}

// `audible`: whether the page's output may be read out now (its tab shown, its window
// focused, the application unlocked). Lines that end while it is not are never read.
export function createOutputAnnouncer(audible: () => boolean, later: Later = afterInterval): OutputAnnouncer {
  let terminal: Terminal | undefined;
  let feeds = 0;
  let cancel: (() => void) | undefined;
  let subscription: { dispose(): void } | undefined;

  function tick(): void {
    cancel = undefined;
    const ended = feeds;
    feeds = 0;
    if (!terminal || ended === 0 || !audible()) return;
    announce(endedLines(terminal, Math.min(ended, ANNOUNCED_LINES)).join("\n"));
  }

  return {
    attach(view) {
      subscription?.dispose();
      terminal = view;
      subscription = view.onLineFeed(() => {
        feeds += 1;
      });
    },
    written() {
      if (cancel === undefined && feeds > 0) cancel = later(tick);
    },
    dispose() {
      cancel?.();
      cancel = undefined;
      subscription?.dispose();
      subscription = undefined;
      terminal = undefined;
    },
  };
}
