// The tooltip that shows a library name in full when its row cuts it.
import { LOCKED, SIDEBAR_MODE_CHANGED } from "../support/events";

const HOVER_DELAY_MS = 350;
const EDGE = 8;
const GAP = 6;

export interface NameTooltip {
  hide(): void;
  bind(element: HTMLElement, textElement?: HTMLElement): void;
}

function removeDescription(element: HTMLElement, id: string): void {
  const ids = (element.getAttribute("aria-describedby") ?? "").split(/\s+/).filter((part) => part && part !== id);
  if (ids.length > 0) element.setAttribute("aria-describedby", ids.join(" "));
  else element.removeAttribute("aria-describedby");
}

function addDescription(element: HTMLElement, id: string): void {
  const ids = (element.getAttribute("aria-describedby") ?? "").split(/\s+/).filter(Boolean);
  if (!ids.includes(id)) ids.push(id);
  element.setAttribute("aria-describedby", ids.join(" "));
}

export function createNameTooltip(sidebar: HTMLElement): NameTooltip {
  const tooltip = document.createElement("div");
  tooltip.className = "library-name-tooltip";
  tooltip.id = `${sidebar.id}-name-tooltip`;
  tooltip.setAttribute("role", "tooltip");
  tooltip.hidden = true;
  document.body.append(tooltip);

  let pending: ReturnType<typeof setTimeout> | undefined;
  let pendingFor: HTMLElement | undefined;
  let owner: HTMLElement | undefined;

  const hide = (): void => {
    if (pending !== undefined) clearTimeout(pending);
    pending = undefined;
    pendingFor = undefined;
    tooltip.hidden = true;
    if (owner) removeDescription(owner, tooltip.id);
    owner = undefined;
  };

  const show = (element: HTMLElement, textElement: HTMLElement): void => {
    hide();
    if (textElement.scrollWidth <= textElement.clientWidth) return;
    const app = document.getElementById("app");
    if (!element.isConnected || sidebar.closest("[hidden]") !== null || app?.hasAttribute("inert")) return;
    tooltip.textContent = textElement.textContent ?? "";
    tooltip.hidden = false;
    owner = element;
    const box = element.getBoundingClientRect();
    const width = tooltip.offsetWidth;
    const height = tooltip.offsetHeight;
    const left = Math.max(EDGE, Math.min(box.left, window.innerWidth - EDGE - width));
    let top = box.bottom + GAP;
    if (top + height > window.innerHeight - EDGE) top = Math.max(EDGE, box.top - GAP - height);
    tooltip.style.left = `${left}px`;
    tooltip.style.top = `${top}px`;
    addDescription(element, tooltip.id);
  };

  const bind = (element: HTMLElement, textElement: HTMLElement = element): void => {
    element.removeAttribute("title");
    element.addEventListener("pointerenter", (event) => {
      if (event.buttons !== 0) return;
      hide();
      pendingFor = element;
      pending = setTimeout(() => show(element, textElement), HOVER_DELAY_MS);
    });
    element.addEventListener("focusin", () => show(element, textElement));
    const leave = (): void => {
      if (owner === element || pendingFor === element) hide();
    };
    element.addEventListener("pointerleave", leave);
    element.addEventListener("focusout", leave);
  };

  window.addEventListener("pointerdown", hide, true);
  window.addEventListener("scroll", hide, true);
  window.addEventListener("resize", hide);
  window.addEventListener("blur", hide);
  window.addEventListener(LOCKED, hide);
  window.addEventListener(SIDEBAR_MODE_CHANGED, hide);
  window.addEventListener("keydown", (event) => {
    if (event.key === "Escape") hide();
  });

  return { hide, bind };
}
