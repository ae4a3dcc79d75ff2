import { describe, expect, it } from "vitest";
import {
  INPUT_SLICE_BYTES,
  InputQueue,
  PENDING_INPUT_LIMIT,
  pasteNeeds,
  type InputContext,
} from "../../src/sessions/core/input-queue";
import { deferred } from "../helpers/sessions-fakes";

const CONTEXT: InputContext = { sessionId: "s1", generation: 1, lockEpoch: 0 };

function recordingQueue(options: { fail?: (call: number) => unknown; current?: () => boolean } = {}) {
  const sent: Array<{ id: string; human: boolean; length: number; first: number }> = [];
  const failures: unknown[] = [];
  const queue = new InputQueue({
    stillCurrent: () => options.current?.() ?? true,
    send: async (id, human, data) => {
      sent.push({ id, human, length: data.length, first: data[0] ?? -1 });
      const error = options.fail?.(sent.length);
      if (error !== undefined) throw error;
    },
    failed: (error) => failures.push(error),
  });
  return { queue, sent, failures };
}

describe("input queue", () => {
  it.each([
    [PENDING_INPUT_LIMIT, true, 32],
    [PENDING_INPUT_LIMIT + 1, false, 0],
    [INPUT_SLICE_BYTES + 1, true, 2],
    [1, true, 1],
  ])("input of %i bytes: accepted %s, %i calls", async (length, accepted, calls) => {
    const { queue, sent } = recordingQueue();
    expect(queue.enqueue(new Uint8Array(length), false, CONTEXT)).toBe(accepted);
    await queue.idle();
    expect(sent).toHaveLength(calls);
    expect(sent.every((call) => call.length <= INPUT_SLICE_BYTES)).toBe(true);
    expect(sent.reduce((sum, call) => sum + call.length, 0)).toBe(accepted ? length : 0);
    expect(queue.pendingBytes()).toBe(0);
  });

  it.each([
    [PENDING_INPUT_LIMIT, false, true],
    [PENDING_INPUT_LIMIT + 1, false, false],
    [PENDING_INPUT_LIMIT, true, false],
    [PENDING_INPUT_LIMIT - 16, true, true],
  ])("a paste of %i bytes (saved command: %s) fits an idle queue: %s", (length, savedCommand, fits) => {
    expect(recordingQueue().queue.fits(pasteNeeds(length, savedCommand))).toBe(fits);
  });

  it("sends a second paste only after every slice of the first", async () => {
    const { queue, sent } = recordingQueue();
    queue.enqueue(new Uint8Array(3 * INPUT_SLICE_BYTES).fill(1), true, CONTEXT);
    queue.enqueue(new Uint8Array(2 * INPUT_SLICE_BYTES).fill(2), false, CONTEXT);
    await queue.idle();
    expect(sent.map((call) => [call.first, call.human])).toEqual([
      [1, true],
      [1, true],
      [1, true],
      [2, false],
      [2, false],
    ]);
  });

  it("counts waiting bytes against the limit until they are sent", async () => {
    const gate = deferred<void>();
    const queue = new InputQueue({ stillCurrent: () => true, send: () => gate.promise, failed: () => undefined });
    expect(queue.enqueue(new Uint8Array(PENDING_INPUT_LIMIT - 10), false, CONTEXT)).toBe(true);
    expect(queue.enqueue(new Uint8Array(11), false, CONTEXT)).toBe(false);
    expect(queue.enqueue(new Uint8Array(10), false, CONTEXT)).toBe(true);
    gate.resolve();
    await queue.idle();
    expect(queue.pendingBytes()).toBe(0);
  });

  it("drops the rest of an input after a failed slice and goes on with the next input", async () => {
    const { queue, sent, failures } = recordingQueue({ fail: (call) => (call === 2 ? "The connection is unavailable." : undefined) });
    queue.enqueue(new Uint8Array(4 * INPUT_SLICE_BYTES).fill(1), false, CONTEXT);
    queue.enqueue(Uint8Array.of(2), false, CONTEXT);
    await queue.idle();
    expect(failures).toEqual(["The connection is unavailable."]);
    expect(sent.map((call) => call.first)).toEqual([1, 1, 2]);
    expect(queue.pendingBytes()).toBe(0);
  });

  it("stops sending once the input's session, generation or lock epoch is no longer current", async () => {
    let current = true;
    const { queue, sent } = recordingQueue({ current: () => current, fail: () => ((current = false), undefined) });
    queue.enqueue(new Uint8Array(3 * INPUT_SLICE_BYTES), false, CONTEXT);
    await queue.idle();
    expect(sent).toHaveLength(1);
  });
});
