// Focus that would otherwise fall to the page body: a control disabled while it had the focus,
// a dialog closed after its opener was redrawn. Each helper gives the focus back only when
// nothing else took it meanwhile.

// Whether the focus has fallen out of every control.
export function focusIsLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || active === document.documentElement;
}

// A control that can take the focus now: in the document, enabled and drawn.
export function canTakeFocus(element: Element | null | undefined): element is HTMLElement {
  if (!(element instanceof HTMLElement) || !element.isConnected) return false;
  if ((element as HTMLButtonElement).disabled) return false;
  return element.closest("[hidden], [inert]") === null && element.getClientRects().length > 0;
}

// Gives the focus to `element` when the focus is lost (or, with `from`, is still inside it).
export function returnFocus(element: Element | null | undefined, from?: Element): boolean {
  const active = document.activeElement;
  const stranded = focusIsLost() || (from !== undefined && active !== null && from.contains(active));
  if (!stranded || !canTakeFocus(element)) return false;
  element.focus({ preventScroll: true });
  return document.activeElement === element;
}

// Opens `dialog` modal; when it closes, the control that had the focus before gets it back.
export function showModalFrom(dialog: HTMLDialogElement): void {
  const opener = document.activeElement;
  dialog.addEventListener("close", () => returnFocus(opener, dialog), { once: true });
  dialog.showModal();
}

// The first field of a page: its first enabled, drawn input, select or text area.
export function firstField(page: ParentNode): HTMLElement | undefined {
  const fields = page.querySelectorAll<HTMLElement>("input:not([type='hidden']), select, textarea");
  return [...fields].find((field) => canTakeFocus(field));
}
