// Pointer and keyboard handling of the tab strip.
import type { TabRecord } from "./core/tab-record";
import type { StripElements } from "./tab-strip-view";

export interface StripActions {
  tabs(): readonly TabRecord[];
  activeId(): string | null;
  blocked(): boolean;
  select(tabId: string): void;
  close(tabId: string): void;
  newTab(): void;
  indicator(): void;
  reveal(): void;
  menu(tabId: string, point: { x: number; y: number }): void;
}

function tabIdOf(target: EventTarget | null): string | undefined {
  const element = target instanceof Element ? target.closest<HTMLElement>(".terminal-tab") : null;
  return element?.dataset.tabId;
}

function stepKey(key: string, index: number, count: number): number | undefined {
  switch (key) {
    case "ArrowRight":
      return (index + 1) % count;
    case "ArrowLeft":
      return (index - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return undefined;
  }
}

export function installStripInput(elements: StripElements, actions: StripActions): void {
  const { strip, newTab, panel } = elements;
  const workspace = (): HTMLElement | null | undefined => panel?.parentElement;

  strip.addEventListener("click", (event) => {
    const target = event.target instanceof Element ? event.target : null;
    const tabId = tabIdOf(target);
    if (!tabId || actions.blocked()) return;
    if (target?.closest(".tab-close")) actions.close(tabId);
    else if (target?.closest(".tab-select")) actions.select(tabId);
  });
  strip.addEventListener("mousedown", (event) => {
    if (event.button === 1 && tabIdOf(event.target)) event.preventDefault();
  });
  strip.addEventListener("auxclick", (event) => {
    const tabId = tabIdOf(event.target);
    if (event.button !== 1 || !tabId || actions.blocked()) return;
    event.preventDefault();
    actions.close(tabId);
  });
  strip.addEventListener("contextmenu", (event) => {
    const tabId = tabIdOf(event.target);
    if (!tabId) return;
    event.preventDefault();
    actions.menu(tabId, { x: event.clientX, y: event.clientY });
  });
  strip.addEventListener("keydown", (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target?.classList.contains("tab-select") || actions.blocked()) return;
    const tabId = tabIdOf(target);
    if (tabId && (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey))) {
      event.preventDefault();
      event.stopPropagation();
      const box = (target.closest(".terminal-tab") ?? target).getBoundingClientRect();
      actions.menu(tabId, { x: box.left + 12, y: box.bottom });
      return;
    }
    const tabs = actions.tabs();
    const index = tabs.findIndex((tab) => tab.id === tabIdOf(target));
    if (index < 0) return;
    const next = stepKey(event.key, index, tabs.length);
    if (next === undefined) return;
    event.preventDefault();
    const tab = tabs[next];
    if (tab) actions.select(tab.id);
  });
  newTab?.addEventListener("click", () => actions.newTab());

  const hover = (event: PointerEvent): void => {
    const tabs = actions.tabs();
    const first = tabs[0];
    const over = tabIdOf(event.target);
    const hovered =
      event.pointerType !== "touch" &&
      !actions.blocked() &&
      first !== undefined &&
      over === first.id &&
      first.id !== actions.activeId();
    workspace()?.classList.toggle("first-tab-hovered", hovered);
  };
  strip.addEventListener("pointerover", hover);
  strip.addEventListener("pointermove", hover);
  strip.addEventListener("pointerleave", () => workspace()?.classList.remove("first-tab-hovered"));
  window.addEventListener("blur", () => workspace()?.classList.remove("first-tab-hovered"));

  strip.addEventListener("scroll", () => actions.indicator(), { passive: true });
  if (typeof ResizeObserver !== "undefined") {
    // A narrower strip keeps the active tab in view; a scroll of its own is left alone.
    let width = strip.clientWidth;
    const observer = new ResizeObserver(() => {
      if (strip.clientWidth !== width) {
        width = strip.clientWidth;
        actions.reveal();
      }
      actions.indicator();
    });
    for (const element of [panel, strip, document.querySelector(".titlebar-leading")]) {
      if (element) observer.observe(element);
    }
  }
}
