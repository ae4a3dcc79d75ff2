// Loads the terminal module on demand; tests put their own factory in its place.
import { loadModule } from "../support/module-loader";
import type { createTerminalView } from "../terminal/view";

export type TerminalViewFactory = typeof createTerminalView;

async function loadFromModule(): Promise<TerminalViewFactory> {
  const module = (await loadModule("terminal-view")) as unknown as { createTerminalView?: TerminalViewFactory };
  if (typeof module.createTerminalView !== "function") throw new Error("The terminal module is unavailable.");
  return module.createTerminalView;
}

let loader: () => Promise<TerminalViewFactory> = loadFromModule;

export function setTerminalViewLoader(next: () => Promise<TerminalViewFactory>): void {
  loader = next;
}

export function loadTerminalView(): Promise<TerminalViewFactory> {
  return loader();
}
