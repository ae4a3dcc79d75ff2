// A small popup menu with submenus, keyboard navigation and type-ahead, drawn above the
// page in a manual popover. Used for the tab strip's context menu.
import { translate, type TranslationKey } from "../i18n";
import { keyName } from "../support/core/key-name";
import type { MenuItem } from "../widgets/core/menu-item";

export type { MenuItem };

interface Point {
  x: number;
  y: number;
}

const SEARCH_RESTART_MS = 1000;
const EDGE = 8;

// Opens a menu at `point`; `choose` gets the chosen action after the menu has closed.
// Returns the menu's close function.
export function openMenu(items: MenuItem[], point: Point, choose: (action: string) => void, label: TranslationKey): () => void {
  const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const layer = document.createElement("div");
  layer.className = "tab-menu-layer";
  layer.setAttribute("popover", "manual");
  layer.addEventListener("contextmenu", (event) => event.preventDefault());
  document.body.append(layer);
  (layer as HTMLElement & { showPopover?: () => void }).showPopover?.();

  const panels: Array<{ panel: HTMLElement; trigger?: HTMLElement }> = [];
  let closed = false;
  let search = "";
  let searchAt = 0;

  const close = (restoreFocus = true): void => {
    if (closed) return;
    closed = true;
    document.removeEventListener("pointerdown", outside, true);
    document.removeEventListener("scroll", scrolled, true);
    window.removeEventListener("resize", closeAll);
    window.removeEventListener("blur", closeAll);
    layer.remove();
    if (restoreFocus && before && document.contains(before)) before.focus({ preventScroll: true });
  };
  const closeAll = (): void => close(true);
  const outside = (event: Event): void => {
    if (!(event.target instanceof Node) || !layer.contains(event.target)) close(false);
  };
  const scrolled = (event: Event): void => {
    if (event.target instanceof Element && event.target.closest("#terminal-tabs")) close(true);
  };

  const enabledItems = (panel: HTMLElement): HTMLButtonElement[] =>
    [...panel.querySelectorAll<HTMLButtonElement>(":scope > .tab-menu-item")].filter((item) => !item.disabled);

  const closeFrom = (depth: number): void => {
    while (panels.length > depth) {
      const gone = panels.pop();
      gone?.trigger?.setAttribute("aria-expanded", "false");
      gone?.panel.remove();
    }
  };

  const place = (panel: HTMLElement, at: Point, trigger?: HTMLElement): void => {
    panel.style.left = `${at.x}px`;
    panel.style.top = `${at.y}px`;
    const box = panel.getBoundingClientRect();
    let left = at.x;
    if (trigger && left + box.width > window.innerWidth - EDGE) left = trigger.getBoundingClientRect().left - box.width + 2;
    left = Math.max(EDGE, Math.min(left, window.innerWidth - box.width - EDGE));
    const top = Math.max(EDGE, Math.min(at.y, window.innerHeight - box.height - EDGE));
    panel.style.left = `${left}px`;
    panel.style.top = `${top}px`;
  };

  const openPanel = (entries: MenuItem[], depth: number, at: Point, name: string, trigger?: HTMLElement, focusFirst = true): void => {
    if (trigger && panels[depth]?.trigger === trigger) {
      if (focusFirst) enabledItems(panels[depth].panel)[0]?.focus();
      return;
    }
    closeFrom(depth);
    const panel = document.createElement("div");
    panel.className = "tab-context-menu";
    panel.setAttribute("role", "menu");
    panel.setAttribute("aria-label", name);
    for (const entry of entries) panel.append(drawItem(entry, depth));
    panel.addEventListener("keydown", (event) => keyed(event, panel, depth));
    layer.append(panel);
    panels.push({ panel, trigger });
    trigger?.setAttribute("aria-expanded", "true");
    place(panel, at, trigger);
    if (focusFirst) enabledItems(panel)[0]?.focus();
  };

  const drawItem = (entry: MenuItem, depth: number): HTMLElement => {
    if (entry.type === "separator") {
      const rule = document.createElement("div");
      rule.className = "tab-menu-separator";
      rule.setAttribute("role", "separator");
      return rule;
    }
    if (entry.type === "status") {
      const status = document.createElement("div");
      status.className = "tab-menu-status";
      status.textContent = translate(entry.label);
      return status;
    }
    const item = document.createElement("button");
    item.type = "button";
    item.className = "tab-menu-item";
    item.tabIndex = -1;
    const check = document.createElement("span");
    check.className = "tab-menu-check";
    check.setAttribute("aria-hidden", "true");
    const text = document.createElement("span");
    text.textContent = translate(entry.label);
    const arrow = document.createElement("span");
    arrow.className = "tab-menu-arrow";
    arrow.setAttribute("aria-hidden", "true");
    item.append(check, text, arrow);
    if (entry.type === "action") {
      item.setAttribute("role", entry.checked === undefined ? "menuitem" : "menuitemradio");
      if (entry.checked !== undefined) {
        item.setAttribute("aria-checked", String(entry.checked));
        if (entry.checked) check.textContent = "✓";
      }
      item.disabled = entry.enabled === false;
      item.addEventListener("click", () => {
        close(true);
        choose(entry.action);
      });
      item.addEventListener("pointerenter", () => {
        closeFrom(depth + 1);
        if (!item.disabled) item.focus();
      });
    } else {
      item.setAttribute("role", "menuitem");
      item.setAttribute("aria-haspopup", "menu");
      item.setAttribute("aria-expanded", "false");
      arrow.textContent = "›";
      const open = (focusFirst: boolean): void => {
        const box = item.getBoundingClientRect();
        openPanel(entry.items, depth + 1, { x: box.right - 2, y: box.top - 4 }, text.textContent ?? "", item, focusFirst);
      };
      item.addEventListener("click", () => open(true));
      item.addEventListener("pointerenter", () => {
        item.focus();
        open(false);
      });
      item.addEventListener("keydown", (event) => {
        if (event.key !== "ArrowRight") return;
        event.preventDefault();
        event.stopPropagation();
        open(true);
      });
    }
    return item;
  };

  const keyed = (event: KeyboardEvent, panel: HTMLElement, depth: number): void => {
    const items = enabledItems(panel);
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    const focus = (index: number): void => items[(index + items.length) % items.length]?.focus();
    const stop = (): void => {
      event.preventDefault();
      event.stopPropagation();
    };
    switch (keyName(event)) {
      case "ArrowDown":
        stop();
        return focus(at + 1);
      case "ArrowUp":
        stop();
        return focus(at < 0 ? -1 : at - 1);
      case "Home":
        stop();
        return focus(0);
      case "End":
        stop();
        return focus(items.length - 1);
      case "ArrowLeft":
        stop();
        if (depth > 0) {
          const trigger = panels[depth]?.trigger;
          closeFrom(depth);
          trigger?.focus();
        }
        return;
      case "Escape":
        stop();
        return close(true);
      case "Tab":
        return close(true);
    }
    if (event.key.length !== 1 || event.key === " " || event.metaKey || event.ctrlKey || event.altKey) return;
    event.preventDefault();
    const now = Date.now();
    search = now - searchAt > SEARCH_RESTART_MS ? event.key : search + event.key;
    searchAt = now;
    const wanted = search.toLocaleLowerCase();
    for (let step = 1; step <= items.length; step++) {
      const candidate = items[(at + step + items.length) % items.length];
      if (candidate?.textContent?.trim().toLocaleLowerCase().startsWith(wanted)) return candidate.focus();
    }
  };

  document.addEventListener("pointerdown", outside, true);
  document.addEventListener("scroll", scrolled, true);
  window.addEventListener("resize", closeAll);
  window.addEventListener("blur", closeAll);
  openPanel(items, 0, point, translate(label));
  return () => close(true);
}
