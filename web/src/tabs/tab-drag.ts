// Dragging a tab: along the strip it reorders (with edge scrolling), let go outside the
// window it moves the tab to the window under the pointer or a new one; Escape, a lost
// pointer or a language change put the order back as it was at the press.
import { onLanguageChange } from "../i18n";
import type { TabRecord } from "./core/tab-record";

const START_DISTANCE = 6;
const REORDER_MARGIN = 20;
const EDGE_ZONE = 28;
const EDGE_STEP = 8;
const PREVIEW_LIFT = 15;
const TITLE_BAR_HEIGHT = 56;

export interface DragHost {
  strip: HTMLElement;
  tabs: TabRecord[];
  blocked(): boolean;
  select(tabId: string): void;
  draw(moveFocus?: boolean, scroll?: boolean, draggingId?: string | null): void;
  move(tabId: string, point: { x: number; y: number }): void;
}

interface Drag {
  tabId: string;
  pointerId: number;
  startX: number;
  startY: number;
  x: number;
  y: number;
  offsetX: number;
  order: TabRecord[];
  started: boolean;
  preview?: HTMLElement;
  frame?: number;
}

function buttonOf(strip: HTMLElement, tabId: string): HTMLElement | undefined {
  return Array.from(strip.querySelectorAll<HTMLElement>(".terminal-tab")).find((element) => element.dataset.tabId === tabId);
}

export interface TabDrag {
  dragging(): boolean;
  // True while the click that ends a drag must not select a tab.
  justDragged(): boolean;
}

export function installTabDrag(host: DragHost): TabDrag {
  const { strip } = host;
  let drag: Drag | undefined;
  let justDragged = false;

  function nearStrip(y: number): boolean {
    const box = strip.getBoundingClientRect();
    return y >= box.top - REORDER_MARGIN && y <= box.bottom + REORDER_MARGIN;
  }

  function reorder(current: Drag): void {
    if (!nearStrip(current.y)) return;
    const index = host.tabs.findIndex((tab) => tab.id === current.tabId);
    if (index < 0) return;
    let wanted = 0;
    for (const tab of host.tabs) {
      if (tab.id === current.tabId) continue;
      const box = buttonOf(strip, tab.id)?.getBoundingClientRect();
      if (box && box.left + box.width / 2 < current.x) wanted += 1;
    }
    if (wanted === index) return;
    const [moved] = host.tabs.splice(index, 1);
    if (moved) host.tabs.splice(wanted, 0, moved);
    host.draw(false, false, current.tabId);
  }

  function edgeScroll(): void {
    const current = drag;
    if (!current?.started) return;
    current.frame = requestAnimationFrame(edgeScroll);
    if (!nearStrip(current.y)) return;
    const box = strip.getBoundingClientRect();
    let step = 0;
    if (current.x < box.left + EDGE_ZONE) step = -EDGE_STEP;
    else if (current.x > box.right - EDGE_ZONE) step = EDGE_STEP;
    if (step === 0) return;
    strip.scrollLeft += step;
    reorder(current);
  }

  function start(current: Drag): void {
    current.started = true;
    justDragged = true;
    const button = buttonOf(strip, current.tabId);
    const preview = document.createElement("div");
    preview.className = "tab-drag-preview";
    const select = button?.querySelector(".tab-select");
    for (const child of Array.from(select?.children ?? [])) preview.append(child.cloneNode(true));
    preview.style.width = `${button?.getBoundingClientRect().width ?? 0}px`;
    document.body.append(preview);
    current.preview = preview;
    document.body.classList.add("tab-dragging");
    host.draw(false, false, current.tabId);
    current.frame = requestAnimationFrame(edgeScroll);
  }

  function end(): Drag | undefined {
    const current = drag;
    if (!current) return undefined;
    drag = undefined;
    if (current.frame !== undefined) cancelAnimationFrame(current.frame);
    current.preview?.remove();
    document.body.classList.remove("tab-dragging");
    try {
      if (strip.hasPointerCapture(current.pointerId)) strip.releasePointerCapture(current.pointerId);
    } catch {
      // Never captured (see the press).
    }
    setTimeout(() => {
      justDragged = false;
    }, 0);
    return current;
  }

  function restoreOrder(current: Drag): void {
    host.tabs.splice(0, host.tabs.length, ...current.order);
  }

  function cancel(): void {
    const current = end();
    if (!current) return;
    restoreOrder(current);
    host.draw(true);
  }

  strip.addEventListener("pointerdown", (event) => {
    const element = event.target instanceof Element ? event.target.closest<HTMLElement>(".terminal-tab") : null;
    const tabId = element?.dataset.tabId;
    if (!tabId || !event.isPrimary || event.button !== 0 || drag?.started) return;
    // A press whose release never reached us must not leave the strip dead.
    if (drag) end();
    if (host.blocked()) return;
    if (event.target instanceof Element && event.target.closest(".tab-close")) return;
    if (event.ctrlKey && navigator.platform.includes("Mac")) return;
    event.preventDefault();
    justDragged = false;
    const box = element.getBoundingClientRect();
    drag = {
      tabId,
      pointerId: event.pointerId,
      startX: event.clientX,
      startY: event.clientY,
      x: event.clientX,
      y: event.clientY,
      offsetX: event.clientX - box.left,
      order: [...host.tabs],
      started: false,
    };
    try {
      strip.setPointerCapture(event.pointerId);
    } catch {
      // A pointer the engine does not track (a synthetic one) still drags, uncaptured.
    }
    host.select(tabId);
  });

  strip.addEventListener("pointermove", (event) => {
    const current = drag;
    if (!current || event.pointerId !== current.pointerId) return;
    current.x = event.clientX;
    current.y = event.clientY;
    if (!current.started && Math.hypot(current.x - current.startX, current.y - current.startY) >= START_DISTANCE) {
      start(current);
    }
    if (!current.started) return;
    if (current.preview) {
      current.preview.style.transform = `translate(${current.x - current.offsetX}px, ${current.y - PREVIEW_LIFT}px)`;
    }
    reorder(current);
  });

  // On the window: an uncaptured release outside the strip still ends the press.
  window.addEventListener("pointerup", (event) => {
    if (!drag || event.pointerId !== drag.pointerId) return;
    const { clientX: x, clientY: y } = event;
    const outside = x < 0 || y < 0 || x > window.innerWidth || y > window.innerHeight;
    const current = end();
    if (!current) return;
    if (current.started && outside) {
      restoreOrder(current);
      host.draw(false);
      host.move(current.tabId, { x, y });
      return;
    }
    if (current.started && y > TITLE_BAR_HEIGHT) restoreOrder(current);
    host.draw(true);
  });

  strip.addEventListener("pointercancel", (event) => {
    if (drag && event.pointerId === drag.pointerId) cancel();
  });
  strip.addEventListener("lostpointercapture", (event) => {
    if (drag?.started && event.pointerId === drag.pointerId) cancel();
  });
  window.addEventListener(
    "keydown",
    (event) => {
      if (!drag || event.key !== "Escape") return;
      event.preventDefault();
      cancel();
    },
    { capture: true },
  );
  onLanguageChange(() => cancel());

  return { dragging: () => drag?.started === true, justDragged: () => justDragged };
}
