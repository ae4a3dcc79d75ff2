import { afterEach, describe, expect, it, vi } from "vitest";

import { buildPageElements } from "../src/sessions/page-elements";
import { initialPageState } from "../src/sessions/page-state";
import { createSessionIo } from "../src/sessions/session-io";
import type { SessionServices } from "../src/sessions/session-services";
import type { TerminalView } from "../src/terminal/view";

// Frames run by hand; a terminal whose writes finish when the test says.
function setUp() {
  const frames: Array<() => void> = [];
  vi.stubGlobal("requestAnimationFrame", (run: () => void) => frames.push(run));
  const nextFrame = (): void => {
    for (const run of frames.splice(0)) run();
  };
  const parsed: Array<() => void> = [];
  const view = {
    terminal: { write: (_data: Uint8Array, done: () => void) => parsed.push(done) },
    writeCodex: (_data: Uint8Array, done?: () => void) => done?.(),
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
    stop: () => undefined,
    visible: () => true,
  });
  return { io, nextFrame, parsed, generation: state.core.generation };
}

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
