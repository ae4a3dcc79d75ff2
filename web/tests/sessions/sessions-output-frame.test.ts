import { afterEach, describe, expect, it, vi } from "vitest";

import { buildPageElements } from "../../src/sessions/page-elements";
import { initialPageState } from "../../src/sessions/page-state";
import { createSessionIo } from "../../src/sessions/session-io";
import type { SessionServices } from "../../src/sessions/session-services";
import type { TerminalView } from "../../src/terminal/view";

// Frames run by hand; a terminal whose writes finish when the test says.
function setUp() {
  const frames: Array<() => void> = [];
  vi.stubGlobal("requestAnimationFrame", (run: () => void) => frames.push(run));
  const nextFrame = (): void => {
    for (const run of frames.splice(0)) run();
  };
  const parsed: Array<() => void> = [];
  const shown: Array<string | Uint8Array> = [];
  const projected: Array<string | Uint8Array> = [];
  const view = {
    terminal: {
      write: (data: string | Uint8Array, done: () => void) => {
        shown.push(data);
        parsed.push(done);
      },
    },
    writeCodex: (data: string | Uint8Array, done?: () => void) => {
      projected.push(data);
      done?.();
    },
  } as unknown as TerminalView;
  const services = {
    codexState: () => undefined,
    onCodexChange: () => () => undefined,
    onCodexPrivacyReset: () => () => undefined,
  } as unknown as SessionServices;
  const state = initialPageState(true);
  state.view = view;
  const io = createSessionIo({
    state,
    elements: buildPageElements("tab-1"),
    services: () => services,
    notice: () => undefined,
    passingNotice: () => undefined,
    stop: () => undefined,
    visible: () => true,
  });
  return { io, nextFrame, parsed, shown, projected, generation: state.core.generation };
}

describe("output text", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("shows each byte sequence that is not UTF-8 as U+FFFD in both terminals", () => {
    const { io, shown, projected, generation } = setUp();
    // "été" in Latin-1, then a lone continuation byte and a cut-off sequence mid-line.
    io.output(1, Uint8Array.of(0xe9, 0x74, 0xe9, 0x0a), generation);
    io.output(2, Uint8Array.of(0x61, 0x80, 0x62, 0xe2, 0x82, 0x63), generation);
    expect(shown).toEqual(["\uFFFDt\uFFFD\n", "a\uFFFDb\uFFFDc"]);
    expect(projected).toEqual(shown);
  });

  it("keeps a sequence cut at a chunk's end for the next chunk of the same connection", () => {
    const { io, shown, generation } = setUp();
    // "€" is E2 82 AC; "é" is C3 A9.
    io.output(1, Uint8Array.of(0x31, 0xe2, 0x82), generation);
    io.output(2, Uint8Array.of(0xac, 0x32, 0xc3), generation);
    io.output(3, Uint8Array.of(0xa9), generation);
    expect(shown).toEqual(["1", "\u20AC2", "\u00E9"]);
    // A new connection does not finish the last one's cut sequence.
    io.output(1, Uint8Array.of(0xe2, 0x82), generation);
    io.output(1, Uint8Array.of(0xac), generation + 1);
    expect(shown.slice(3)).toEqual(["", "\uFFFD"]);
  });
});

describe("a moved-in terminal's first output", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("shows in the next frame when no output is on its way", () => {
    const { io, nextFrame } = setUp();
    const shown = vi.fn();
    io.whenOutputDrawn(shown);
    expect(shown).not.toHaveBeenCalled();
    nextFrame();
    expect(shown).toHaveBeenCalledOnce();
  });

  it("shows in the frame that draws a chunk still being parsed, not before", () => {
    const { io, nextFrame, parsed, generation } = setUp();
    const shown = vi.fn();
    io.whenOutputDrawn(shown);
    io.output(7, Uint8Array.of(49, 32), generation);
    nextFrame();
    expect(shown).not.toHaveBeenCalled();
    // Parsed: it shows with the frame that draws the chunk.
    parsed.shift()?.();
    expect(shown).not.toHaveBeenCalled();
    nextFrame();
    expect(shown).toHaveBeenCalledOnce();
    nextFrame();
    expect(shown).toHaveBeenCalledOnce();
  });

  it("waits for a snapshot still being parsed as for output", () => {
    const { io, nextFrame, parsed } = setUp();
    const shown = vi.fn();
    const written = vi.fn();
    io.writeSnapshot("1 2 3", written);
    io.whenOutputDrawn(shown);
    nextFrame();
    expect(shown).not.toHaveBeenCalled();
    parsed.shift()?.();
    expect(written).toHaveBeenCalledOnce();
    nextFrame();
    expect(shown).toHaveBeenCalledOnce();
  });
});
