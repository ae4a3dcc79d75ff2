// One terminal view made ahead of need, when the window is idle, so that the next page that
// needs a view takes it at once instead of building one: above all a tab moved in from
// another window, whose output waits while its view is built. The spare lies outside the
// window, laid out at a usual size, until a page takes its terminal into its own mount.
import { detach } from "../support/detach";
import type { TerminalView } from "../terminal/view";
import { loadTerminalView } from "./terminal-loader";

const DELAY_MS = 2500;

interface Spare {
  view: TerminalView;
  holder: HTMLElement;
  hooks: ViewHooks;
}

export interface ViewHooks {
  applied: () => void;
  error: () => void;
}

let spare: Spare | undefined;
// The spare being made, settled once it is made or given up.
let making: Promise<void> | undefined;
// Advanced by a discard, so that a spare still being made then is dropped.
let epoch = 0;
let timer: ReturnType<typeof setTimeout> | undefined;

function holderElement(): { holder: HTMLElement; mount: HTMLElement } {
  // Not a page's terminal: only its mount is styled as one, so the view is laid out alike.
  const holder = document.createElement("div");
  holder.className = "spare-terminal";
  holder.setAttribute("aria-hidden", "true");
  holder.inert = true;
  holder.style.cssText = "position:fixed;left:-20000px;top:0;width:900px;height:600px;pointer-events:none";
  const mount = document.createElement("div");
  mount.className = "session-terminal-mount";
  holder.append(mount);
  document.body.append(holder);
  return { holder, mount };
}

async function make(): Promise<void> {
  const started = epoch;
  const { holder, mount } = holderElement();
  const hooks: ViewHooks = { applied: () => undefined, error: () => undefined };
  try {
    const factory = await loadTerminalView();
    const view = await factory(
      mount,
      () => hooks.applied(),
      () => hooks.error(),
    );
    if (started === epoch) {
      spare = { view, holder, hooks };
      return;
    }
    view.dispose();
    holder.remove();
  } catch {
    holder.remove();
  }
}

function startMaking(): void {
  if (spare || making) return;
  const made = make().finally(() => {
    if (making === made) making = undefined;
  });
  making = made;
  detach(made, "Unable to prepare a spare terminal");
}

// Makes a spare in a while (at once with `delayMs` 0), unless there is one or one is being made.
export function prepareSpareView(delayMs = DELAY_MS): void {
  if (spare || making) return;
  if (delayMs === 0) {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    startMaking();
    return;
  }
  if (timer !== undefined) return;
  timer = setTimeout(() => {
    timer = undefined;
    startMaking();
  }, delayMs);
}

// The spare's terminal moved into `mount`, its appearance reported to `hooks` from now on;
// nothing when there is no spare. A spare still being made is waited for: making a second
// view beside it would only slow both.
export async function takeSpareViewWhenMade(mount: HTMLElement, hooks: ViewHooks): Promise<TerminalView | undefined> {
  if (!spare && making) await making;
  return takeSpareView(mount, hooks);
}

export function takeSpareView(mount: HTMLElement, hooks: ViewHooks): TerminalView | undefined {
  const taken = spare;
  const element = taken?.view.terminal.element;
  if (!taken || !element) return undefined;
  spare = undefined;
  mount.append(element);
  taken.holder.remove();
  taken.hooks.applied = hooks.applied;
  taken.hooks.error = hooks.error;
  return taken.view;
}

// Drops the spare and any spare still to be made (for tests, which swap the view factory).
export function discardSpareView(): void {
  epoch += 1;
  if (timer !== undefined) clearTimeout(timer);
  timer = undefined;
  spare?.view.dispose();
  spare?.holder.remove();
  spare = undefined;
}
