// The one pop-up menu of a library sidebar, opened at a row's or folder's menu button.
import { keyName } from "../support/core/key-name";
import { LOCKED } from "../support/events";
import { makeElement } from "../widgets/elements";

export interface MenuEntry {
  label: string;
  destructive?: boolean;
  run: () => void;
}

export interface SidebarMenu {
  open(anchor: HTMLElement, entries: MenuEntry[]): void;
  close(returnFocus?: boolean): void;
  isOpen(): boolean;
}

function showPopover(element: HTMLElement): void {
  const popover = element as HTMLElement & { showPopover?: () => void };
  if (typeof popover.showPopover === "function") {
    try {
      popover.showPopover();
    } catch {
      // Already shown.
    }
  }
  element.hidden = false;
}

function hidePopover(element: HTMLElement): void {
  const popover = element as HTMLElement & { hidePopover?: () => void };
  if (typeof popover.hidePopover === "function") {
    try {
      popover.hidePopover();
    } catch {
      // Already hidden.
    }
  }
  element.hidden = true;
}

export function createSidebarMenu(): SidebarMenu {
  const menu = makeElement("div", "command-menu");
  menu.setAttribute("popover", "manual");
  menu.setAttribute("role", "menu");
  menu.hidden = true;
  document.body.append(menu);
  let anchor: HTMLElement | undefined;

  const buttons = (): HTMLButtonElement[] => Array.from(menu.querySelectorAll("button"));

  const close = (returnFocus = false): void => {
    if (!anchor) return;
    const previous = anchor;
    anchor = undefined;
    hidePopover(menu);
    menu.replaceChildren();
    if (returnFocus) previous.focus({ preventScroll: true });
  };

  menu.addEventListener("keydown", (event) => {
    const list = buttons();
    const index = list.indexOf(document.activeElement as HTMLButtonElement);
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      list[(index + step + list.length) % list.length]?.focus({ preventScroll: true });
    } else if (event.key === "Escape") {
      event.preventDefault();
      close(true);
    } else if (keyName(event) === "Tab") {
      close(true);
    }
  });
  document.addEventListener(
    "pointerdown",
    (event) => {
      if (anchor && !menu.contains(event.target as Node)) close();
    },
    true,
  );
  window.addEventListener("blur", () => close());
  window.addEventListener("resize", () => close());
  window.addEventListener(LOCKED, () => close());

  return {
    open(target, entries) {
      close();
      anchor = target;
      for (const entry of entries) {
        if (entry.destructive) {
          const separator = makeElement("div", "command-menu-separator");
          separator.setAttribute("role", "separator");
          menu.append(separator);
        }
        const button = makeElement("button", entry.destructive ? "command-button destructive" : "command-button", entry.label);
        button.type = "button";
        button.setAttribute("role", "menuitem");
        button.addEventListener("click", () => {
          // The anchor holds the focus while the entry runs, so a dialog it opens returns there.
          close(true);
          entry.run();
        });
        menu.append(button);
      }
      showPopover(menu);
      const box = target.getBoundingClientRect();
      const width = menu.offsetWidth;
      const height = menu.offsetHeight;
      const left = Math.max(8, Math.min(box.right - width, window.innerWidth - width - 8));
      const top = Math.max(8, Math.min(box.bottom + 4, window.innerHeight - height - 8));
      menu.style.left = `${left}px`;
      menu.style.top = `${top}px`;
      buttons()[0]?.focus({ preventScroll: true });
    },
    close,
    isOpen: () => anchor !== undefined,
  };
}
