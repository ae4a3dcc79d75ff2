import { describe, expect, it, vi } from "vitest";

import { installTabDrag } from "../../src/tabs/tab-drag";
import type { TabRecord } from "../../src/tabs/core/tab-record";

// A strip of three 100-px tabs from x = 0, 40 px high; jsdom lays nothing out.
function setUp() {
  document.body.replaceChildren();
  const strip = document.createElement("div");
  document.body.append(strip);
  const tabs: TabRecord[] = ["a", "b", "c"].map((id) => ({ id, title: id }));
  const draw = (): void => {
    strip.replaceChildren(
      ...tabs.map((tab, index) => {
        const element = document.createElement("div");
        element.className = "terminal-tab";
        element.dataset.tabId = tab.id;
        element.getBoundingClientRect = () => new DOMRect(index * 100, 0, 100, 40);
        return element;
      }),
    );
  };
  draw();
  strip.getBoundingClientRect = () => new DOMRect(0, 0, 300, 40);
  const host = {
    strip,
    tabs,
    blocked: () => false,
    select: vi.fn(),
    draw: vi.fn(draw),
    move: vi.fn(),
  };
  const drag = installTabDrag(host);
  const pointer = (type: string, x: number, y: number, target: Element = strip): void => {
    const event = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0 });
    Object.assign(event, { pointerId: 1, isPrimary: true });
    target.dispatchEvent(event);
  };
  const press = (id: string, x: number): void => pointer("pointerdown", x, 20, strip.querySelector(`[data-tab-id="${id}"]`)!);
  const order = (): string => tabs.map((tab) => tab.id).join("");
  return { host, drag, pointer, press, order };
}

describe("dragging a tab", () => {
  it("never leaves the strip dead after a press whose release was lost", () => {
    const { host, drag, press, pointer } = setUp();
    press("a", 50);
    expect(drag.dragging()).toBe(false);
    press("b", 150);
    expect(host.select).toHaveBeenLastCalledWith("b");
    pointer("pointerup", 150, 20, document.body);
    expect(drag.dragging()).toBe(false);
  });

  it("reorders along the strip and keeps the order when let go in the title bar", () => {
    const { host, pointer, press, order } = setUp();
    press("a", 50);
    pointer("pointermove", 53, 20);
    expect(order()).toBe("abc");
    pointer("pointermove", 160, 20);
    expect(order()).toBe("bac");
    pointer("pointerup", 160, 20);
    expect(order()).toBe("bac");
    expect(host.move).not.toHaveBeenCalled();
  });

  it("puts the order back on Escape and when let go low in the page", () => {
    const { pointer, press, order } = setUp();
    press("a", 50);
    pointer("pointermove", 260, 20);
    expect(order()).toBe("bca");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", cancelable: true }));
    expect(order()).toBe("abc");

    press("c", 250);
    pointer("pointermove", 20, 30);
    expect(order()).toBe("cab");
    pointer("pointerup", 20, 300);
    expect(order()).toBe("abc");
  });

  it("moves the tab when let go outside the window, with the order as it was", () => {
    const { host, pointer, press, order } = setUp();
    press("b", 150);
    pointer("pointermove", 260, 20);
    pointer("pointerup", 260, -40);
    expect(order()).toBe("abc");
    expect(host.move).toHaveBeenCalledWith("b", { x: 260, y: -40 });
  });
});
