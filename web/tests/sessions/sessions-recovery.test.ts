import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { countdownSeconds, createRecovery, recoveryPause, type RecoveryHost } from "../../src/sessions/recovery";

describe("recovery pauses", () => {
  it("grows 1, 2, 4 and then stays at 5 seconds", () => {
    expect([0, 1, 2, 3, 4, 9].map(recoveryPause)).toEqual([1000, 2000, 4000, 5000, 5000, 5000]);
  });

  it.each([
    [3000, 3],
    [2001, 3],
    [999, 1],
    [1, 1],
    [0, 1],
  ])("shows %i ms left as %i s", (left, seconds) => {
    expect(countdownSeconds(10_000 + left, 10_000)).toBe(seconds);
  });
});

describe("recovery schedule", () => {
  let reconnecting: boolean;
  let idle: boolean;
  let host: RecoveryHost & { start: ReturnType<typeof vi.fn>; scheduled: ReturnType<typeof vi.fn> };

  beforeEach(() => {
    vi.useFakeTimers();
    reconnecting = true;
    idle = true;
    host = {
      reconnecting: () => reconnecting,
      idle: () => idle,
      scheduled: vi.fn(),
      render: vi.fn(),
      reactToLibrary: vi.fn(),
      mayStart: () => true,
      start: vi.fn(() => {
        idle = false;
      }),
      now: () => Date.now(),
    };
  });

  afterEach(() => vi.useRealTimers());

  // Each attempt fails again as soon as it starts.
  const failAgain = (recovery: ReturnType<typeof createRecovery>) => {
    idle = true;
    recovery.schedule(false);
  };

  it("reconnects after 1 s, then 2 s, 4 s and every 5 s while attempts fail", () => {
    const recovery = createRecovery(host);
    const starts: number[] = [];
    const begin = Date.now();
    host.start.mockImplementation(() => {
      starts.push(Date.now() - begin);
      failAgain(recovery);
    });
    recovery.schedule(false);
    vi.advanceTimersByTime(1000 + 2000 + 4000 + 5000 + 5000);
    expect(starts).toEqual([1000, 3000, 7000, 12000, 17000]);
    recovery.connected();
    recovery.schedule(false);
    expect(recovery.deadline() - Date.now()).toBe(1000);
  });

  it("schedules nothing unless reconnecting and idle, and one at a time", () => {
    const recovery = createRecovery(host);
    reconnecting = false;
    recovery.schedule(false);
    reconnecting = true;
    idle = false;
    recovery.schedule(false);
    expect(recovery.deadline()).toBe(0);
    idle = true;
    recovery.schedule(false);
    const first = recovery.deadline();
    recovery.schedule(false);
    expect(recovery.deadline()).toBe(first);
    expect(host.scheduled).toHaveBeenCalledOnce();
  });

  it("retries at once on focus, and not again within a second", () => {
    const recovery = createRecovery(host);
    recovery.schedule(false);
    vi.advanceTimersByTime(200);
    recovery.retryNow();
    vi.advanceTimersByTime(0);
    expect(host.start).toHaveBeenCalledOnce();
    idle = true;
    vi.advanceTimersByTime(500);
    recovery.retryNow();
    vi.advanceTimersByTime(0);
    expect(host.start).toHaveBeenCalledOnce();
  });

  it("starts nothing when the tab stopped reconnecting before the timer fired", () => {
    const recovery = createRecovery(host);
    recovery.schedule(false);
    reconnecting = false;
    vi.advanceTimersByTime(1000);
    expect(host.reactToLibrary).toHaveBeenCalledOnce();
    expect(host.start).not.toHaveBeenCalled();
  });

  it("a lock cancels the countdown; the unlock schedules with the next pause", () => {
    const recovery = createRecovery(host);
    recovery.schedule(false);
    recovery.cancel();
    vi.advanceTimersByTime(5000);
    expect(host.start).not.toHaveBeenCalled();
    recovery.schedule(false);
    expect(recovery.deadline() - Date.now()).toBe(2000);
  });
});
