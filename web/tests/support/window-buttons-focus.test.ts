import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/platform", async () => (await import("../helpers/shell-fake")).platformFake);

import { installWindowButtonsFocus, windowButtonFor } from "../../src/support/window-buttons-focus";
import { shell } from "../helpers/shell-fake";

// A key press as the web view gives it: Shift+Tab comes as an unidentified key on the Tab key.
function press(shift: boolean, extra: Partial<KeyboardEventInit> = {}): KeyboardEvent {
  return new KeyboardEvent("keydown", {
    key: shift ? "Unidentified" : "Tab",
    code: "Tab",
    shiftKey: shift,
    bubbles: true,
    cancelable: true,
    ...extra,
  });
}

describe("Tab on to the window buttons", () => {
  beforeEach(() => {
    shell.reset();
    // The test DOM lays nothing out: every element counts as drawn.
    vi.spyOn(Element.prototype, "getClientRects").mockReturnValue({ length: 1 } as DOMRectList);
    document.body.innerHTML = `
      <button id="first">first</button>
      <button id="hidden-by-inert" inert>inert</button>
      <input id="middle">
      <div tabindex="-1" id="skipped">skipped</div>
      <button id="last">last</button>
      <button id="disabled" disabled>disabled</button>`;
  });

  afterEach(() => {
    vi.restoreAllMocks();
    document.body.innerHTML = "";
  });

  const focus = (id: string): void => document.getElementById(id)?.focus();

  it.each([
    ["Tab from the last control", "last", false, {}, "first"],
    ["Shift+Tab from the first control", "first", true, {}, "last"],
    ["Tab from the first control", "first", false, {}, undefined],
    ["Shift+Tab from the last control", "last", true, {}, undefined],
    ["Tab from a middle control", "middle", false, {}, undefined],
    ["Ctrl+Tab from the last control", "last", false, { ctrlKey: true }, undefined],
    ["another key", "last", false, { key: "a", code: "KeyA" }, undefined],
  ] as const)("%s", (_name, at, shift, extra, expected) => {
    focus(at);
    expect(windowButtonFor(press(shift, extra))).toBe(expected);
  });

  it("leaves Tab to a control that took it, and to an open dialog", () => {
    focus("last");
    const taken = press(false);
    taken.preventDefault();
    expect(windowButtonFor(taken)).toBeUndefined();
    const dialog = document.createElement("dialog");
    dialog.setAttribute("open", "");
    document.body.append(dialog);
    expect(windowButtonFor(press(false))).toBeUndefined();
  });

  it("moves the focus to the window button instead of the page's own next control", () => {
    installWindowButtonsFocus(document);
    focus("last");
    const event = press(false);
    document.getElementById("last")?.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(shell.windowActions).toEqual(["focus first"]);
    focus("middle");
    document.getElementById("middle")?.dispatchEvent(press(true));
    expect(shell.windowActions).toEqual(["focus first"]);
  });
});
