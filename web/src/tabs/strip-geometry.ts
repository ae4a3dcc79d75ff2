// Reports the tab strip's rectangle to the back end, which hit-tests tabs
// dropped outside their window against the other windows' strips.
import { invoke, isInsideShell } from "../platform";

export interface StripBounds {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export function stripBounds(strip: HTMLElement): StripBounds {
  const box = strip.getBoundingClientRect();
  const trailing = document.querySelector<HTMLElement>(".titlebar-trailing");
  const right = trailing ? trailing.getBoundingClientRect().left : box.right;
  return { left: box.left, top: 0, right, bottom: box.bottom };
}

export function reportStripBounds(strip: HTMLElement): Promise<void> {
  if (!isInsideShell()) return Promise.resolve();
  return invoke("sync_tab_strip", { bounds: stripBounds(strip) });
}

// Re-reports on every observed size change; a failed report waits for the next one.
export function watchStripBounds(strip: HTMLElement): void {
  if (!isInsideShell() || typeof ResizeObserver === "undefined") return;
  const observer = new ResizeObserver(() => {
    reportStripBounds(strip).catch(() => undefined);
  });
  observer.observe(strip);
  for (const selector of [".titlebar-leading", ".titlebar"]) {
    const element = document.querySelector(selector);
    if (element) observer.observe(element);
  }
}
