import { describe, expect, it, vi } from "vitest";
import { createTabMenu, tabMenuItems } from "../../src/tabs/tab-menu";
import type { TabRecord } from "../../src/tabs/core/tab-record";

const terminal: TabRecord = { id: "a", title: "web" };
const settings: TabRecord = { id: "s", title: null, kind: "settings" };

function labels(items: ReturnType<typeof tabMenuItems>): string[] {
  return items.map((item) => ("label" in item ? item.label : item.type));
}

function key(target: Element, name: string, shiftKey = false): void {
  target.dispatchEvent(new KeyboardEvent("keydown", { key: name, shiftKey, bubbles: true, cancelable: true }));
}

describe("tab context menu", () => {
  it("offers duplicates only for terminal tabs and close others only with company", () => {
    expect(labels(tabMenuItems(terminal, 2))).toEqual(["duplicateTab", "tabNewWindow", "codexTitle", "separator", "closeThisTab", "closeOtherTabs"]);
    const alone = tabMenuItems(settings, 1);
    expect(labels(alone)).toEqual(["tabNewWindow", "codexTitle", "separator", "closeThisTab"]);
    const newWindow = alone[0];
    expect(newWindow.type === "submenu" && labels(newWindow.items)).toEqual(["moveTabToWindow"]);
    const codex = alone[1];
    expect(codex.type === "submenu" && labels(codex.items)).toEqual(["codexTabDisabled", "separator", "codexSettings"]);
  });

  it("opens at a point, finds items by typing and runs the choice once closed", () => {
    document.body.replaceChildren();
    const host = {
      tabs: () => [terminal, { id: "b", title: "db" }],
      actionable: () => true,
      duplicate: vi.fn(),
      move: vi.fn(),
      close: vi.fn(),
      closeOthers: vi.fn(),
    };
    const open = createTabMenu(host);
    open("a", { x: 20, y: 30 });
    const panel = document.querySelector<HTMLElement>(".tab-context-menu")!;
    expect(panel.getAttribute("role")).toBe("menu");
    expect(panel.getAttribute("aria-label")).toBe("Tab actions");
    expect(document.activeElement?.textContent).toContain("Duplicate tab");
    key(panel, "c");
    key(panel, "l");
    expect(document.activeElement?.textContent).toContain("Close this tab");
    key(panel, "End");
    expect(document.activeElement?.textContent).toContain("Close other tabs");
    key(panel, "ArrowDown");
    expect(document.activeElement?.textContent).toContain("Duplicate tab");
    (document.activeElement as HTMLElement).click();
    expect(host.duplicate).toHaveBeenCalledWith("a");
    expect(document.querySelector(".tab-menu-layer")).toBeNull();
  });

  it("moves the tab, or opens a duplicate, in a new window from the submenu", () => {
    const newWindow = tabMenuItems(terminal, 1)[1];
    expect(newWindow.type === "submenu" && newWindow.items).toEqual([
      { type: "action", label: "moveTabToWindow", action: "move" },
      { type: "action", label: "duplicateTabToWindow", action: "duplicate-window" },
    ]);
    for (const [text, expected] of [
      ["Open duplicate in new window", ["duplicate", "a", true]],
      ["Move tab to new window", ["move", "a"]],
    ] as const) {
      document.body.replaceChildren();
      const seen: unknown[][] = [];
      const host = {
        tabs: () => [terminal],
        actionable: () => true,
        duplicate: (...args: unknown[]) => void seen.push(["duplicate", ...args]),
        move: (...args: unknown[]) => void seen.push(["move", ...args]),
        close: vi.fn(),
        closeOthers: vi.fn(),
      };
      createTabMenu(host)("a", { x: 0, y: 0 });
      const root = document.querySelector<HTMLElement>(".tab-context-menu")!;
      key(root, "ArrowDown");
      key(document.activeElement as HTMLElement, "ArrowRight");
      const item = [...document.querySelectorAll<HTMLButtonElement>(".tab-context-menu .tab-menu-item")].find((one) =>
        one.textContent?.includes(text),
      );
      expect(item?.disabled).toBe(false);
      item?.click();
      expect(seen).toEqual([expected]);
    }
  });

  it("opens a submenu with ArrowRight and closes it with ArrowLeft; Escape closes all", () => {
    document.body.replaceChildren();
    const host = { tabs: () => [terminal], actionable: () => true, duplicate: vi.fn(), move: vi.fn(), close: vi.fn(), closeOthers: vi.fn() };
    createTabMenu(host)("a", { x: 0, y: 0 });
    const root = document.querySelector<HTMLElement>(".tab-context-menu")!;
    key(root, "ArrowDown");
    const trigger = document.activeElement as HTMLElement;
    expect(trigger.getAttribute("aria-haspopup")).toBe("menu");
    key(trigger, "ArrowRight");
    expect(trigger.getAttribute("aria-expanded")).toBe("true");
    const panels = document.querySelectorAll(".tab-context-menu");
    expect(panels).toHaveLength(2);
    key(panels[1], "ArrowLeft");
    expect(trigger.getAttribute("aria-expanded")).toBe("false");
    expect(document.activeElement).toBe(trigger);
    key(root, "Escape");
    expect(document.querySelector(".tab-menu-layer")).toBeNull();
    expect(host.close).not.toHaveBeenCalled();
  });
});
