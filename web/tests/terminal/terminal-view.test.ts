import { beforeEach, describe, expect, it, vi } from "vitest";

const fontLoads = vi.hoisted(() => ({ pending: new Map<string, Array<{ resolve(): void; reject(error: unknown): void }>>() }));
vi.mock("../../src/terminal/fonts", async (original) => ({
  ...(await original<typeof import("../../src/terminal/fonts")>()),
  loadTerminalFont: (font: string) =>
    font === "system"
      ? Promise.resolve()
      : new Promise<void>((resolve, reject) => {
          const list = fontLoads.pending.get(font) ?? [];
          list.push({ resolve, reject });
          fontLoads.pending.set(font, list);
        }),
}));

import type { TerminalPreferences } from "../../src/library";
import { setTerminalPreferencesSource } from "../../src/terminal/preferences-source";
import { terminalSnapshotText } from "../../src/terminal/snapshot";
import { CURSOR_BLINK_MS, CURSOR_HIDDEN_CLASS } from "../../src/terminal/cursor-blink";
import { createTerminalView, type TerminalView } from "../../src/terminal/view";
import { installMatchMedia, settle } from "../helpers/sessions-fakes";

let preferences: TerminalPreferences;
let changed: () => void;

function finishLoad(font: string, fail = false): void {
  const waiting = fontLoads.pending.get(font)?.shift();
  if (fail) waiting?.reject(new Error("font"));
  else waiting?.resolve();
}

function write(view: TerminalView, text: string): Promise<void> {
  return new Promise((resolve) => view.terminal.write(text, resolve));
}

describe("terminal view", () => {
  let mount: HTMLElement;
  let applied: number;
  let errors: number;

  beforeEach(() => {
    installMatchMedia();
    fontLoads.pending.clear();
    document.body.innerHTML = "";
    mount = document.createElement("div");
    document.body.append(mount);
    applied = 0;
    errors = 0;
    preferences = { font: "system", fontSize: 14 };
    changed = () => undefined;
    setTerminalPreferencesSource({
      read: () => preferences,
      subscribe: (listener) => {
        changed = listener;
        return () => (changed = () => undefined);
      },
    });
  });

  async function makeView(): Promise<TerminalView> {
    return createTerminalView(mount, () => (applied += 1), () => (errors += 1));
  }

  it("opens in the preferred font with its fixed options", async () => {
    preferences = { font: "source-code-pro", fontSize: 16 };
    const creating = makeView();
    await settle();
    expect(mount.childElementCount).toBe(0);
    finishLoad("source-code-pro");
    const view = await creating;
    expect(mount.querySelector(".xterm")).not.toBeNull();
    expect(view.terminal.options).toMatchObject({
      fontFamily: '"Kestrovan Source Code Pro", monospace',
      fontSize: 16,
      lineHeight: 1.15,
      cursorStyle: "bar",
      scrollback: 5000,
      screenReaderMode: true,
    });
    expect(view.terminal.options.theme?.background).toBe("#181818");
    expect(applied).toBe(1);
    view.dispose();
  });

  // An endless style animation costs the web view a repaint every frame: the view blinks the
  // cursor with a class twice a second instead, only while focused, steady after activity.
  it("blinks the cursor by a class while focused, never by the emulator's animation", async () => {
    const view = await makeView();
    const element = view.terminal.element!;
    const hidden = () => element.classList.contains(CURSOR_HIDDEN_CLASS);
    expect(view.terminal.options.cursorBlink).toBe(false);
    vi.useFakeTimers();
    try {
      vi.advanceTimersByTime(CURSOR_BLINK_MS * 3);
      expect(hidden()).toBe(false);
      view.terminal.focus();
      const phases: boolean[] = [];
      for (let step = 0; step < 4; step += 1) {
        vi.advanceTimersByTime(CURSOR_BLINK_MS);
        phases.push(hidden());
      }
      expect(phases).toEqual([true, false, true, false]);
      vi.advanceTimersByTime(CURSOR_BLINK_MS);
      expect(hidden()).toBe(true);
      view.terminal.input("x");
      expect(hidden()).toBe(false);
      vi.advanceTimersByTime(CURSOR_BLINK_MS - 1);
      expect(hidden()).toBe(false);
      vi.advanceTimersByTime(1);
      expect(hidden()).toBe(true);
      view.terminal.blur();
      expect(hidden()).toBe(false);
      vi.advanceTimersByTime(CURSOR_BLINK_MS * 3);
      expect(hidden()).toBe(false);
      expect(vi.getTimerCount()).toBe(0);
      view.terminal.focus();
      view.dispose();
      vi.advanceTimersByTime(CURSOR_BLINK_MS * 3);
      expect(hidden()).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it("only the newest preference change applies; the same font again changes nothing", async () => {
    const view = await makeView();
    preferences = { font: "jetbrains-mono", fontSize: 14 };
    changed();
    preferences = { font: "ibm-plex-mono", fontSize: 15 };
    changed();
    finishLoad("ibm-plex-mono");
    await settle();
    finishLoad("jetbrains-mono");
    await settle();
    expect(view.terminal.options.fontFamily).toBe('"Kestrovan IBM Plex Mono", monospace');
    expect(applied).toBe(2);
    changed();
    finishLoad("ibm-plex-mono");
    await settle();
    expect(applied).toBe(2);
    view.dispose();
  });

  it("measures the cells of a font set while hidden once the view is shown, before the next fit", async () => {
    const view = await makeView();
    const sizes: number[] = [];
    view.terminal.options.fontSize = 14;
    mount.hidden = true;
    preferences = { font: "system", fontSize: 21 };
    changed();
    await settle();
    // Applied at once, so the rows carry the new size even while hidden.
    expect(view.terminal.options.fontSize).toBe(21);
    const watch = view.terminal.options;
    const spy = vi.spyOn(view.terminal, "options", "get").mockImplementation(() =>
      new Proxy(watch, {
        set(target, key, value: number) {
          if (key === "fontSize") sizes.push(value);
          return Reflect.set(target, key, value);
        },
      }),
    );
    view.shown();
    expect(sizes).toEqual([]);
    mount.hidden = false;
    view.shown();
    view.shown();
    spy.mockRestore();
    // Measured once: a change of the size and back.
    expect(sizes).toEqual([22, 21]);
    expect(view.terminal.options.fontSize).toBe(21);
    view.dispose();
  });

  it("falls back to the system font and reports a font that fails to load", async () => {
    preferences = { font: "cascadia-mono", fontSize: 14 };
    const creating = makeView();
    await settle();
    finishLoad("cascadia-mono", true);
    const view = await creating;
    expect(view.terminal.options.fontFamily).toBe("ui-monospace, monospace");
    expect(errors).toBe(1);
    view.dispose();
  });

  it("reports nothing after disposal while a font is still loading", async () => {
    const view = await makeView();
    preferences = { font: "jetbrains-mono", fontSize: 20 };
    changed();
    view.dispose();
    finishLoad("jetbrains-mono", true);
    await settle();
    expect(errors).toBe(0);
    expect(applied).toBe(1);
  });

  it("swallows clipboard sequences without a trace", async () => {
    const view = await makeView();
    view.resetCodexProjection();
    await write(view, "a\x1b]52;c;aGVsbG8=\x07b");
    view.writeCodex(new TextEncoder().encode("p\x1b]52;c;?\x07q"));
    await new Promise<void>((resolve) => view.codexTerminal().write("", resolve));
    expect(view.terminal.buffer.active.getLine(0)?.translateToString(true)).toBe("ab");
    expect(view.codexTerminal().buffer.active.getLine(0)?.translateToString(true)).toBe("pq");
    view.dispose();
  });

  it("the projection follows the visible terminal's size and holds only what came after its reset", async () => {
    const view = await makeView();
    expect(view.codexTerminal()).toBe(view.terminal);
    await write(view, "before");
    expect(terminalSnapshotText(view.codexTerminal()).startsWith("before")).toBe(true);
    view.resetCodexProjection();
    expect(view.codexTerminal()).not.toBe(view.terminal);
    view.terminal.resize(100, 30);
    expect([view.codexTerminal().cols, view.codexTerminal().rows]).toEqual([100, 30]);
    expect(terminalSnapshotText(view.codexTerminal())).toBe("\n".repeat(29));
    view.dispose();
  });

  const rowsOf = (terminal: TerminalView["terminal"] | ReturnType<TerminalView["codexTerminal"]>): string[] =>
    terminalSnapshotText(terminal).split("\n").filter((row) => row.trim() !== "");

  it("a following projection is the visible terminal, parsed once", async () => {
    const view = await makeView();
    view.resetCodexProjection();
    view.followVisible();
    expect(view.codexTerminal()).toBe(view.terminal);
    let done = false;
    view.writeCodex(new TextEncoder().encode("ignored"), () => (done = true));
    expect(done).toBe(true);
    await write(view, "shown");
    expect(rowsOf(view.codexTerminal())).toEqual(["shown"]);
    view.dispose();
  });

  it.each([
    ["with the serializer loaded", true],
    ["as plain rows before it loads", false],
  ])("a hold keeps what the agent saw and nothing after it, %s", async (_label, loaded) => {
    const view = await makeView();
    if (loaded) await view.prepareCodexHold();
    view.followVisible();
    await write(view, "\x1b[1mone\x1b[0m\r\ntwo\r\nthr");
    view.holdCodexProjection();
    await write(view, "SECRET\r\n");
    view.holdCodexProjection();
    const copy = view.codexTerminal();
    expect(copy).not.toBe(view.terminal);
    // Output for the agent after the hold continues where the visible terminal stood.
    view.writeCodex(new TextEncoder().encode("ee\r\nfour"));
    await new Promise<void>((resolve) => copy.write("", resolve));
    expect(rowsOf(copy)).toEqual(["one", "two", "three", "four"]);
    expect(rowsOf(view.terminal)).toEqual(["one", "two", "thrSECRET"]);
    view.dispose();
  });

  // The emulator updated its scroll bar for every line scrolled, which cost a flood of short
  // lines more than parsing them: the view updates it once, in the frame that draws the rows.
  it("brings the scroll bar up to date once a frame during a flood, other updates at once", async () => {
    const view = await makeView();
    const core = (view.terminal as unknown as { _core: { _viewport: Record<string, unknown> } })._core;
    const scrollable = core._viewport._scrollableElement as { setScrollDimensions(dimensions: unknown): void };
    const updates = vi.spyOn(scrollable, "setScrollDimensions");
    const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    await frame();
    updates.mockClear();
    await write(view, "y\r\n".repeat(300));
    expect(updates).not.toHaveBeenCalled();
    await frame();
    const framed = updates.mock.calls.length;
    expect(framed).toBeGreaterThan(0);
    expect(framed).toBeLessThan(3);
    await frame();
    expect(updates).toHaveBeenCalledTimes(framed);
    // An update with a position (a resize, the user's own scroll) is not held back.
    (core._viewport._sync as (ydisp?: number) => void)(0);
    expect(updates).toHaveBeenCalledTimes(framed + 1);
    // A view disposed with an update pending never runs it.
    await write(view, "y\r\n".repeat(50));
    view.dispose();
    await frame();
    expect(updates).toHaveBeenCalledTimes(framed + 1);
  });

  // The live region reads out the first 20 lines after a key or a blur and ignores the rest:
  // once it is full, printed characters no longer reach it; emptied, it takes them again.
  it("stops announcing characters to a full live region until it is emptied", async () => {
    const view = await makeView();
    type Region = { _handleChar(char: string): void; _clearLiveRegion(): void };
    const core = (view.terminal as unknown as { _core: { _accessibilityManager: { value: Region } } })._core;
    const manager = core._accessibilityManager.value;
    const handled = vi.spyOn(manager, "_handleChar");
    const characters = () => handled.mock.calls.filter(([char]) => char !== "\n").length;
    await write(view, "ab\r\n".repeat(10));
    expect(characters()).toBe(20);
    await write(view, "ab\r\n".repeat(40));
    expect(characters()).toBeLessThan(50);
    const full = characters();
    await write(view, "abcdef".repeat(100));
    expect(characters()).toBe(full);
    manager._clearLiveRegion();
    await write(view, "xyz");
    expect(characters()).toBe(full + 3);
    view.dispose();
  });

  // Reading the region through its holder for every printed character cost about as much as
  // the events the gate saves: it is read once a chunk, and a region set anew (the
  // screen-reader option turned off and on) is gated from its first chunk.
  it("reads the live region once a chunk and gates one set anew", async () => {
    const view = await makeView();
    type Region = { _handleChar(char: string): void };
    const core = (view.terminal as unknown as { _core: { _accessibilityManager: { value?: Region } } })._core;
    const holder = core._accessibilityManager;
    const own = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(holder), "value");
    let reads = 0;
    Object.defineProperty(holder, "value", {
      configurable: true,
      get: () => {
        reads += 1;
        return own?.get?.call(holder) as Region | undefined;
      },
      set: (value: Region | undefined) => own?.set?.call(holder, value),
    });
    await write(view, "ab\r\n".repeat(500));
    expect(reads).toBeLessThan(10);
    view.terminal.options.screenReaderMode = false;
    view.terminal.options.screenReaderMode = true;
    const renewed = holder.value;
    if (!renewed) throw new Error("no live region after the option was set again");
    const handled = vi.spyOn(renewed, "_handleChar");
    const characters = () => handled.mock.calls.filter(([char]) => char !== "\n").length;
    await write(view, "ab\r\n".repeat(40));
    expect(characters()).toBeLessThan(50);
    const full = characters();
    await write(view, "abcdef".repeat(100));
    expect(characters()).toBe(full);
    view.dispose();
  });

  it("follows a font size that another window stored, through the storage event", async () => {
    const { readTerminalPreferences, subscribeTerminalPreferences } = await import("../../src/storage");
    setTerminalPreferencesSource({ read: readTerminalPreferences, subscribe: subscribeTerminalPreferences });
    localStorage.setItem("kestrovan.terminal.v1", '{"font":"system","fontSize":14}');
    const view = await makeView();
    expect(view.terminal.options.fontSize).toBe(14);
    const text = '{"font":"system","fontSize":22}';
    localStorage.setItem("kestrovan.terminal.v1", text);
    window.dispatchEvent(new StorageEvent("storage", { key: "kestrovan.terminal.v1", newValue: text }));
    await vi.waitFor(() => expect(view.terminal.options.fontSize).toBe(22));
    view.dispose();
    localStorage.clear();
  });
});
