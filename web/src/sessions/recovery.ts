// Reconnecting a tab whose connection dropped: growing pauses with a countdown
// (1, 2, 4, then every 5 seconds), sooner when the window comes back online or
// gains the focus, and never while the application is locked or the user has
// to act first.

export const IMMEDIATE_SPACING_MS = 1000;
const TICK_MS = 1000;

export function recoveryPause(attempt: number): number {
  return Math.min(5000, 1000 * 2 ** Math.min(attempt, 3));
}

// The countdown never shows 0: in the last second it reads 1.
export function countdownSeconds(deadline: number, now: number): number {
  return Math.max(1, Math.ceil((deadline - now) / 1000));
}

export interface RecoveryHost {
  // Whether the tab's recovery record says it is reconnecting.
  reconnecting(): boolean;
  // Whether a reconnection may be scheduled now: the page is not disposed,
  // moving, running or connected, needs no action and the application is unlocked.
  idle(): boolean;
  // The page shows that a reconnection is scheduled.
  scheduled(): void;
  render(): void;
  reactToLibrary(): void;
  // Whether the page may still start (not disposed, not moving) after the library reaction.
  mayStart(): boolean;
  start(): void;
  now(): number;
}

export interface Recovery {
  schedule(immediate: boolean): void;
  // A window "online" or "focus" event.
  retryNow(): void;
  // The session connected: the pauses start again from 1 second.
  connected(): void;
  cancel(): void;
  deadline(): number;
}

export function createRecovery(host: RecoveryHost): Recovery {
  let attempt = 0;
  let deadline = 0;
  let lastImmediate = Number.NEGATIVE_INFINITY;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let ticker: ReturnType<typeof setInterval> | undefined;

  function cancel(): void {
    if (timer !== undefined) clearTimeout(timer);
    if (ticker !== undefined) clearInterval(ticker);
    timer = ticker = undefined;
    deadline = 0;
  }

  function fire(): void {
    cancel();
    host.reactToLibrary();
    if (host.mayStart() && host.reconnecting()) host.start();
    else host.render();
  }

  function schedule(immediate: boolean): void {
    if (!host.reconnecting() || deadline !== 0 || !host.idle()) return;
    let pause = 0;
    if (!immediate) {
      pause = recoveryPause(attempt);
      attempt += 1;
    }
    deadline = host.now() + pause;
    host.scheduled();
    ticker = setInterval(() => host.render(), TICK_MS);
    timer = setTimeout(fire, pause);
    host.render();
  }

  return {
    schedule,
    retryNow() {
      if (!host.reconnecting() || !host.idle()) return;
      const now = host.now();
      if (now - lastImmediate < IMMEDIATE_SPACING_MS) return;
      lastImmediate = now;
      cancel();
      schedule(true);
    },
    connected() {
      cancel();
      attempt = 0;
    },
    cancel,
    deadline: () => deadline,
  };
}
