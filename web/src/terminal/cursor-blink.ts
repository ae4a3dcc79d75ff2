// The visible terminal's cursor blink, done here rather than by the emulator: its blink is
// an endless style animation, which the web view samples every frame and which costs a whole
// repaint each time. This toggles a class twice a second while the terminal has the focus,
// and shows the cursor steady again whenever output, a key or the cursor moves.
import type { IDisposable, Terminal } from "@xterm/xterm";

export const CURSOR_BLINK_MS = 500;
// Set on the terminal's element during the blink's dark half.
export const CURSOR_HIDDEN_CLASS = "cursor-blink-off";

export function blinkCursor(terminal: Terminal, element: HTMLElement): IDisposable {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let focused = element.contains(document.activeElement);

  const stop = (): void => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    element.classList.remove(CURSOR_HIDDEN_CLASS);
  };
  const tick = (): void => {
    element.classList.toggle(CURSOR_HIDDEN_CLASS);
    timer = setTimeout(tick, CURSOR_BLINK_MS);
  };
  // Shown steady now, the next dark half a full period away.
  const restart = (): void => {
    stop();
    if (focused) timer = setTimeout(tick, CURSOR_BLINK_MS);
  };
  const onFocus = (): void => {
    focused = true;
    restart();
  };
  const onBlur = (event: FocusEvent): void => {
    focused = event.relatedTarget instanceof Node && element.contains(event.relatedTarget);
    if (!focused) stop();
  };

  element.addEventListener("focusin", onFocus);
  element.addEventListener("focusout", onBlur);
  const activity = [terminal.onWriteParsed(restart), terminal.onData(restart), terminal.onCursorMove(restart)];
  restart();
  return {
    dispose() {
      stop();
      element.removeEventListener("focusin", onFocus);
      element.removeEventListener("focusout", onBlur);
      for (const disposable of activity) disposable.dispose();
    },
  };
}
