// Keeps keyboard and focus inside the lock screen while the page is locked.
import { keyName } from "../support/core/key-name";

function isShown(element: HTMLElement, within: HTMLElement): boolean {
  for (let node: HTMLElement | null = element; node && node !== within; node = node.parentElement) {
    if (node.hidden) return false;
  }
  return element.getClientRects().length > 0;
}

export function lockScreenControls(screen: HTMLElement): HTMLElement[] {
  return [...screen.querySelectorAll<HTMLButtonElement | HTMLInputElement>("button, input")].filter(
    (control) => !control.disabled && isShown(control, screen),
  );
}

function cycle(screen: HTMLElement, backwards: boolean): void {
  const controls = lockScreenControls(screen);
  if (controls.length === 0) return;
  const index = controls.indexOf(document.activeElement as HTMLElement);
  let next: number;
  if (index < 0) next = backwards ? controls.length - 1 : 0;
  else next = (index + (backwards ? controls.length - 1 : 1)) % controls.length;
  controls[next].focus();
}

function swallow(event: Event): void {
  event.preventDefault();
  event.stopImmediatePropagation();
}

export function installLockFocusTrap(screen: HTMLElement, locked: () => boolean, refocus: () => void): void {
  window.addEventListener(
    "keydown",
    (event) => {
      if (!locked() || !screen.isConnected) return;
      const target = event.target;
      if (!(target instanceof Node) || !screen.contains(target)) {
        swallow(event);
        refocus();
        return;
      }
      if (event.key === "Escape") {
        swallow(event);
      } else if (keyName(event) === "Tab") {
        swallow(event);
        cycle(screen, event.shiftKey);
      }
    },
    true,
  );
  document.addEventListener("focusin", (event) => {
    if (!locked() || !screen.isConnected) return;
    const target = event.target;
    if (!(target instanceof Node) || !screen.contains(target)) refocus();
  });
}
