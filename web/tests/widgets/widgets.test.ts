import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyLanguage } from "../../src/i18n/runtime";
import { confirmAction } from "../../src/widgets/confirm-dialog";
import { computeDropPosition, type Box, type GroupGeometry } from "../../src/widgets/core/drop-position";
import { makeButton, makeElement } from "../../src/widgets/elements";
import { iconMarkup, libraryIconMarkup } from "../../src/widgets/core/icons";
import { createNameTooltip } from "../../src/widgets/name-tooltip";
import { showNotice, showNoticeText } from "../../src/widgets/notice";

beforeEach(() => {
  document.body.innerHTML = '<div id="app"><div id="tab-notification" hidden></div></div>';
  applyLanguage("en");
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("confirmAction", () => {
  const open = () => document.querySelector("dialog.command-confirmation") as HTMLDialogElement;

  it("builds a labelled modal dialog with Cancel focused", async () => {
    const answer = confirmAction("backupRestore", "backupRestoreConfirm", "backupRestore");
    const dialog = open();
    const heading = dialog.querySelector("h1") as HTMLElement;
    expect(dialog.open).toBe(true);
    expect(dialog.getAttribute("aria-labelledby")).toBe(heading.id);
    expect(heading.id).toMatch(/^confirm-[0-9a-f-]{36}$/);
    expect(heading.textContent).toBe("Restore and restart");
    const [cancel, confirm] = [...dialog.querySelectorAll("button")];
    expect(cancel.textContent).toBe("Cancel");
    expect(confirm.className).toBe("command-button primary");
    expect(document.activeElement).toBe(cancel);
    applyLanguage("de");
    expect(cancel.textContent).toBe("Abbrechen");
    confirm.click();
    await expect(answer).resolves.toBe(true);
    expect(open()).toBeNull();
  });

  it.each([
    ["Cancel", (dialog: HTMLDialogElement) => (dialog.querySelector("button") as HTMLButtonElement).click()],
    ["any other close, as locking does", (dialog: HTMLDialogElement) => dialog.close()],
  ])("answers no on %s", async (_name, close) => {
    const answer = confirmAction("discardChanges", "discardChangesHint", "discardChanges");
    close(open());
    await expect(answer).resolves.toBe(false);
    expect(open()).toBeNull();
  });
});

describe("computeDropPosition", () => {
  const box = (top: number, bottom: number): Box => ({ left: 10, right: 210, width: 200, top, bottom });
  const list = box(0, 400);
  const groups: GroupGeometry[] = [
    { id: "f1", bounds: box(10, 110), headerBottom: 40, items: [{ id: "a", bounds: box(40, 70) }, { id: "b", bounds: box(70, 100) }] },
    { id: "f2", bounds: box(120, 160), headerBottom: 150, items: [] },
    { id: null, bounds: box(170, 230), headerBottom: 170, items: [{ id: "c", bounds: box(170, 200) }] },
  ];

  it.each([
    ["outside the list", "item", 5, 50, undefined],
    ["on a folder's header", "item", 50, 30, { groupId: "f1" }],
    ["before the item below the pointer", "item", 50, 50, { groupId: "f1", beforeId: "a", line: { x: 10, y: 40, width: 200 } }],
    ["below the last item of a folder", "item", 50, 108, { groupId: "f1", line: { x: 10, y: 100, width: 200 } }],
    ["into an empty folder", "item", 50, 155, { groupId: "f2" }],
    ["below everything", "item", 50, 390, { groupId: null, line: { x: 10, y: 200, width: 200 } }],
    ["a folder before the next folder", "folder", 50, 100, { groupId: null, beforeId: "f2", line: { x: 10, y: 116, width: 200 } }],
    ["a folder past the last folder", "folder", 50, 150, { groupId: null, line: { x: 10, y: 234, width: 200 } }],
  ] as const)("%s", (_name, kind, x, y, expected) => {
    expect(computeDropPosition(kind, groups, x, y, list)).toEqual(expected);
  });

  it("holds the line inside the list and finds no place for a folder among loose items", () => {
    const top: GroupGeometry[] = [{ id: "f", bounds: box(0, 50), headerBottom: 20, items: [] }];
    expect(computeDropPosition("folder", top, 50, 10, list)?.line?.y).toBe(1);
    const loose: GroupGeometry[] = [{ id: null, bounds: box(0, 50), headerBottom: 0, items: [] }];
    expect(computeDropPosition("folder", loose, 50, 10, list)).toBeUndefined();
    expect(computeDropPosition("item", [], 50, 10, list)).toBeUndefined();
  });
});

describe("name tooltip", () => {
  function row(cut: boolean): HTMLElement {
    const element = makeElement("button", "command-label", "production-database-eu-west");
    element.title = "native";
    Object.defineProperty(element, "scrollWidth", { value: cut ? 300 : 100 });
    Object.defineProperty(element, "clientWidth", { value: 100 });
    document.getElementById("servers-sidebar")?.append(element);
    return element;
  }

  beforeEach(() => {
    document.body.insertAdjacentHTML("beforeend", '<aside id="servers-sidebar"></aside>');
  });

  it("shows a cut name after a pause on hover and at once on focus", () => {
    vi.useFakeTimers();
    const tooltip = createNameTooltip(document.getElementById("servers-sidebar") as HTMLElement);
    const element = row(true);
    tooltip.bind(element);
    expect(element.hasAttribute("title")).toBe(false);
    const shown = document.getElementById("servers-sidebar-name-tooltip") as HTMLElement;
    element.dispatchEvent(new MouseEvent("pointerenter", { buttons: 0 }));
    vi.advanceTimersByTime(349);
    expect(shown.hidden).toBe(true);
    vi.advanceTimersByTime(1);
    expect(shown.hidden).toBe(false);
    expect(shown.textContent).toBe("production-database-eu-west");
    expect(element.getAttribute("aria-describedby")).toBe(shown.id);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(shown.hidden).toBe(true);
    expect(element.hasAttribute("aria-describedby")).toBe(false);
    element.dispatchEvent(new FocusEvent("focusin"));
    expect(shown.hidden).toBe(false);
    window.dispatchEvent(new Event("kestrovan:locked"));
    expect(shown.hidden).toBe(true);
  });

  it("shows nothing for a name that fits or while the page is locked", () => {
    const tooltip = createNameTooltip(document.getElementById("servers-sidebar") as HTMLElement);
    const shown = document.getElementById("servers-sidebar-name-tooltip") as HTMLElement;
    const fits = row(false);
    tooltip.bind(fits);
    fits.dispatchEvent(new FocusEvent("focusin"));
    expect(shown.hidden).toBe(true);
    const cut = row(true);
    tooltip.bind(cut);
    document.getElementById("app")?.setAttribute("inert", "");
    cut.dispatchEvent(new FocusEvent("focusin"));
    expect(shown.hidden).toBe(true);
  });
});

describe("icons and element helpers", () => {
  it("draws every icon in the shared frame, hidden from assistive technology", () => {
    for (const markup of [iconMarkup("close"), libraryIconMarkup("search")]) {
      expect(markup).toMatch(/^<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.5"/);
      expect(markup).toContain('aria-hidden="true"');
    }
    expect(iconMarkup("check")).toContain('d="m5 12 4 4L19 6"');
    expect(iconMarkup("plus")).toContain('d="M12 5v14M5 12h14"');
  });

  it("makes icon buttons and text buttons", () => {
    const clicks = vi.fn();
    const icon = makeButton((key) => `[${key}]`, "insertCommand", clicks, "insert");
    expect(icon.type).toBe("button");
    expect(icon.className).toBe("toolbar-button command-icon");
    expect(icon.title).toBe("[insertCommand]");
    expect(icon.getAttribute("aria-label")).toBe("[insertCommand]");
    expect(icon.querySelector("svg")).not.toBeNull();
    const text = makeButton((key) => `[${key}]`, "saveCommand", clicks);
    expect(text.className).toBe("command-button");
    expect(text.textContent).toBe("[saveCommand]");
    text.click();
    expect(clicks).toHaveBeenCalledTimes(1);
  });
});

describe("notice line", () => {
  it("shows a key for 7 seconds and re-translates it while shown", () => {
    vi.useFakeTimers();
    const notice = document.getElementById("tab-notification") as HTMLElement;
    showNotice("serverTabUnavailable");
    expect(notice.hidden).toBe(false);
    applyLanguage("es");
    expect(notice.textContent).toBe("Esta conexión ya no está disponible. La lista se ha actualizado.");
    vi.advanceTimersByTime(6999);
    expect(notice.hidden).toBe(false);
    vi.advanceTimersByTime(1);
    expect(notice.hidden).toBe(true);
  });

  it("shows a text as it came for 6 seconds, replacing the notice on display", () => {
    vi.useFakeTimers();
    const notice = document.getElementById("tab-notification") as HTMLElement;
    showNotice("detachFailed");
    vi.advanceTimersByTime(5000);
    showNoticeText("codex-bridge-error");
    applyLanguage("de");
    expect(notice.textContent).toBe("codex-bridge-error");
    vi.advanceTimersByTime(5999);
    expect(notice.hidden).toBe(false);
    vi.advanceTimersByTime(1);
    expect(notice.hidden).toBe(true);
  });
});
