// @vitest-environment node
// The window's tab keys and the terminal's one leaving key, read from plain key presses.
import { describe, expect, it } from "vitest";
import { steppedTab, tabKey, type KeyPress } from "../../src/tabs/core/tab-keys";
import { leavesTerminal } from "../../src/terminal/core/leave-key";

const press = (key: string, code: string, held = ""): KeyPress => ({
  key,
  code,
  ctrlKey: held.includes("ctrl"),
  shiftKey: held.includes("shift"),
  altKey: held.includes("alt"),
  metaKey: held.includes("meta"),
});

describe("tab keys", () => {
  it.each([
    { name: "Ctrl+PageDown", event: press("PageDown", "PageDown", "ctrl"), action: "next" },
    { name: "Ctrl+PageUp", event: press("PageUp", "PageUp", "ctrl"), action: "previous" },
    { name: "Ctrl+Shift+W", event: press("W", "KeyW", "ctrl shift"), action: "closeActive" },
    { name: "Ctrl+Shift+W on another layout", event: press("Ц", "KeyW", "ctrl shift"), action: "closeActive" },
    { name: "Ctrl+W, the shell's", event: press("w", "KeyW", "ctrl"), action: undefined },
    { name: "PageDown alone", event: press("PageDown", "PageDown"), action: undefined },
    { name: "Shift+PageUp, the terminal's scroll", event: press("PageUp", "PageUp", "shift"), action: undefined },
    { name: "Ctrl+Shift+PageDown", event: press("PageDown", "PageDown", "ctrl shift"), action: undefined },
    { name: "Ctrl+Alt+PageDown", event: press("PageDown", "PageDown", "ctrl alt"), action: undefined },
    { name: "Ctrl+Meta+Shift+W", event: press("W", "KeyW", "ctrl shift meta"), action: undefined },
    { name: "Ctrl+Tab", event: press("Tab", "Tab", "ctrl"), action: undefined },
  ])("reads $name", ({ event, action }) => {
    expect(tabKey(event)).toBe(action);
  });

  it.each([
    { index: 0, count: 3, key: "next", tab: 1 },
    { index: 2, count: 3, key: "next", tab: 0 },
    { index: 0, count: 3, key: "previous", tab: 2 },
    { index: 1, count: 3, key: "previous", tab: 0 },
    { index: 0, count: 1, key: "next", tab: 0 },
    { index: -1, count: 2, key: "next", tab: 1 },
    { index: -1, count: 0, key: "previous", tab: undefined },
  ] as const)("steps $key from $index of $count to $tab", ({ index, count, key, tab }) => {
    expect(steppedTab(index, count, key)).toBe(tab);
  });
});

describe("the terminal's leaving key", () => {
  it.each([
    { name: "Shift+Tab", event: press("Tab", "Tab", "shift"), leaves: true },
    { name: "Shift+Tab as the web view names it", event: press("Unidentified", "Tab", "shift"), leaves: true },
    { name: "another unnamed key with Shift", event: press("Unidentified", "", "shift"), leaves: false },
    { name: "Tab", event: press("Tab", "Tab"), leaves: false },
    { name: "Ctrl+Shift+Tab", event: press("Tab", "Tab", "ctrl shift"), leaves: false },
    { name: "Alt+Shift+Tab", event: press("Tab", "Tab", "alt shift"), leaves: false },
    { name: "Shift+A", event: press("A", "KeyA", "shift"), leaves: false },
  ])("reads $name", ({ event, leaves }) => {
    expect(leavesTerminal(event)).toBe(leaves);
  });
});
