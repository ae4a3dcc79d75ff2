// Title-bar areas marked with data-drag-region move the window; a double click
// on them zooms it. Controls inside a region keep their own behaviour.
import { currentWindow } from "../platform";

const CONTROLS = "button, input, select, textarea, a, [role='tab'], [contenteditable='true']";

function regionTarget(event: MouseEvent): boolean {
  const target = event.target;
  if (!(target instanceof Element)) return false;
  const region = target.closest("[data-drag-region]");
  if (!region) return false;
  const control = target.closest(CONTROLS);
  return control === null || !region.contains(control);
}

export function installDragRegions(target: Document = document): void {
  target.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || event.detail > 1 || !regionTarget(event)) return;
    currentWindow()
      .startDragging()
      .catch((error: unknown) => console.error("Unable to move the window", error));
  });
  target.addEventListener("dblclick", (event) => {
    if (event.button !== 0 || !regionTarget(event)) return;
    currentWindow()
      .toggleMaximize()
      .catch((error: unknown) => console.error("Unable to zoom the window", error));
  });
}
