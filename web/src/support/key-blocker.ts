// Stops every key while a registered condition holds (an update being installed). Its
// listener is added when this module loads, which the page's entry does first, so it runs
// before every other key handler of the window (Ctrl+Shift+Escape's pause included).
const conditions = new Set<() => boolean>();

export function blockKeysWhile(condition: () => boolean): () => void {
  conditions.add(condition);
  return () => {
    conditions.delete(condition);
  };
}

function guard(event: KeyboardEvent): void {
  for (const condition of conditions) {
    if (!condition()) continue;
    event.stopImmediatePropagation();
    event.preventDefault();
    return;
  }
}

if (typeof window !== "undefined") window.addEventListener("keydown", guard, true);
