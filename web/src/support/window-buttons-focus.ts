// The window buttons drawn over the title bar are native controls outside the page: Tab from
// the page's last control goes on to them, and Shift+Tab from its first goes back to them,
// as it would through any other window's controls. The web view itself only cycles within
// the page. Controls that take Tab themselves (the terminal, menus, lists) keep it.
import { currentWindow } from "../platform";
import { keyName } from "./core/key-name";

const CANDIDATES = "a[href], button, input, select, textarea, [tabindex], [contenteditable='true']";

function tabbable(element: HTMLElement): boolean {
  if (element.tabIndex < 0 || element.closest("[inert]")) return false;
  if ("disabled" in element && (element as HTMLButtonElement).disabled) return false;
  return element.getClientRects().length > 0 && getComputedStyle(element).visibility === "visible";
}

// The page's controls in the order Tab visits them (the page sets no positive tab index).
function tabOrder(root: Document): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(CANDIDATES)].filter(tabbable);
}

// Which window button a Tab press should move to, if any: the first after the page's last
// control, the last before its first control.
export function windowButtonFor(event: KeyboardEvent, root: Document = document): "first" | "last" | undefined {
  if (keyName(event) !== "Tab" || event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey) return undefined;
  // An open dialog keeps the focus within itself.
  if (root.querySelector("dialog[open]")) return undefined;
  const order = tabOrder(root);
  if (order.length === 0) return undefined;
  const active = root.activeElement;
  if (event.shiftKey) return active === order[0] ? "last" : undefined;
  return active === order[order.length - 1] ? "first" : undefined;
}

export function installWindowButtonsFocus(target: Document = document): void {
  target.addEventListener("keydown", (event) => {
    const button = windowButtonFor(event, target);
    if (!button) return;
    event.preventDefault();
    currentWindow()
      .focusWindowButton(button)
      .catch((error: unknown) => console.error("Unable to reach the window buttons", error));
  });
}
