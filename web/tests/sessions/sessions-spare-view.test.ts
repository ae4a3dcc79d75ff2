import { afterEach, describe, expect, it, vi } from "vitest";

import { discardSpareView, prepareSpareView, takeSpareView, takeSpareViewWhenMade } from "../../src/sessions/spare-view";
import { setTerminalViewLoader, type TerminalViewFactory } from "../../src/sessions/terminal-loader";
import type { TerminalView } from "../../src/terminal/view";

// A view factory that records what it was given; its views are plain elements.
function fakeFactory() {
  const made: Array<{ mount: HTMLElement; applied: () => void; element: HTMLElement; disposed: boolean }> = [];
  const factory = (async (mount: HTMLElement, applied: () => void) => {
    const element = document.createElement("div");
    element.className = "xterm";
    mount.append(element);
    const record = { mount, applied, element, disposed: false };
    made.push(record);
    return { terminal: { element }, dispose: () => (record.disposed = true) } as unknown as TerminalView;
  }) as unknown as TerminalViewFactory;
  return { made, factory };
}

describe("the spare terminal view", () => {
  afterEach(() => {
    discardSpareView();
    vi.useRealTimers();
  });

  it("is made once the window has been idle a while, and taken whole into a page's mount", async () => {
    vi.useFakeTimers();
    const { made, factory } = fakeFactory();
    setTerminalViewLoader(() => Promise.resolve(factory));
    prepareSpareView();
    prepareSpareView();
    await vi.advanceTimersByTimeAsync(2000);
    expect(made).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(made).toHaveLength(1);
    // Laid out outside the window, unreachable.
    const holder = made[0]!.mount.parentElement!;
    expect(holder.isConnected).toBe(true);
    expect(holder.inert).toBe(true);
    expect(holder.matches(".session-terminal")).toBe(false);

    const mount = document.createElement("div");
    const hooks = { applied: vi.fn(), error: vi.fn() };
    const view = takeSpareView(mount, hooks);
    expect(view?.terminal.element).toBe(made[0]!.element);
    expect(mount.firstElementChild).toBe(made[0]!.element);
    expect(holder.isConnected).toBe(false);
    // Its appearance is now the page's business.
    made[0]!.applied();
    expect(hooks.applied).toHaveBeenCalledOnce();
    expect(takeSpareView(document.createElement("div"), hooks)).toBeUndefined();
  });

  it("is not made twice, and a discarded one is disposed", async () => {
    vi.useFakeTimers();
    const { made, factory } = fakeFactory();
    setTerminalViewLoader(() => Promise.resolve(factory));
    prepareSpareView();
    await vi.advanceTimersByTimeAsync(3000);
    prepareSpareView();
    await vi.advanceTimersByTimeAsync(3000);
    expect(made).toHaveLength(1);
    discardSpareView();
    expect(made[0]!.disposed).toBe(true);
    expect(takeSpareView(document.createElement("div"), { applied: vi.fn(), error: vi.fn() })).toBeUndefined();
  });

  it("is waited for by a page while it is being made, rather than a second one made", async () => {
    vi.useFakeTimers();
    const { made, factory } = fakeFactory();
    let release: () => void = () => undefined;
    const loaded = new Promise<TerminalViewFactory>((resolve) => (release = () => resolve(factory)));
    setTerminalViewLoader(() => loaded);
    prepareSpareView();
    await vi.advanceTimersByTimeAsync(3000);
    const mount = document.createElement("div");
    const taking = takeSpareViewWhenMade(mount, { applied: vi.fn(), error: vi.fn() });
    release();
    const view = await taking;
    expect(made).toHaveLength(1);
    expect(view?.terminal.element).toBe(made[0]!.element);
    expect(mount.firstElementChild).toBe(made[0]!.element);
  });

  it("leaves a page to make its own view when none is made or being made", async () => {
    const { made, factory } = fakeFactory();
    setTerminalViewLoader(() => Promise.resolve(factory));
    expect(await takeSpareViewWhenMade(document.createElement("div"), { applied: vi.fn(), error: vi.fn() })).toBeUndefined();
    expect(made).toHaveLength(0);
  });
});
