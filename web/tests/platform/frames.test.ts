import { describe, expect, it } from "vitest";
import { ChunkPool, FrameKind, FrameReader, OUTPUT_CHUNK } from "../../src/platform/frames";

function frame(kind: number, channel: number, body: Uint8Array): Uint8Array {
  const out = new Uint8Array(9 + body.length);
  const view = new DataView(out.buffer);
  view.setUint8(0, kind);
  view.setUint32(1, channel, true);
  view.setUint32(5, body.length, true);
  out.set(body, 9);
  return out;
}
const json = (value: unknown): Uint8Array => new TextEncoder().encode(JSON.stringify(value));

describe("FrameReader", () => {
  it("reassembles frames split at any byte and keeps their order", () => {
    const data = new Uint8Array(8 + 3);
    new DataView(data.buffer).setUint32(0, 7, true);
    data.set([1, 2, 3], 8);
    const stream = new Uint8Array([
      ...frame(FrameKind.ChannelMessage, 5, json({ type: "phase", phase: "opening" })),
      ...frame(FrameKind.ChannelData, 5, data),
      ...frame(FrameKind.Event, 0, json({ event: "security-state", payload: { revision: 1 }, target: "main" })),
      ...frame(FrameKind.ChannelEnd, 5, new Uint8Array(0)),
      ...frame(FrameKind.Reply, 12, json({ ok: false, error: "The terminal stream was interrupted." })),
    ]);
    for (let split = 1; split < stream.length; split += 7) {
      const reader = new FrameReader();
      const frames = [...reader.push(stream.subarray(0, split)), ...reader.push(stream.subarray(split))];
      expect(frames.map((f) => f.kind)).toEqual([
        FrameKind.ChannelMessage,
        FrameKind.ChannelData,
        FrameKind.Event,
        FrameKind.ChannelEnd,
        FrameKind.Reply,
      ]);
      expect(frames[4]).toEqual({
        kind: FrameKind.Reply,
        call: 12,
        envelope: { ok: false, error: "The terminal stream was interrupted." },
      });
      const dataFrame = frames[1];
      if (dataFrame?.kind !== FrameKind.ChannelData) throw new Error("expected data");
      expect(dataFrame.sequence).toBe(7);
      expect([...dataFrame.data]).toEqual([1, 2, 3]);
    }
  });

  it("reads 64-bit sequences above 32 bits", () => {
    const data = new Uint8Array(8);
    const view = new DataView(data.buffer);
    view.setUint32(0, 1, true);
    view.setUint32(4, 2, true);
    const [decoded] = new FrameReader().push(frame(FrameKind.ChannelData, 1, data));
    expect(decoded?.kind === FrameKind.ChannelData && decoded.sequence).toBe(2 * 2 ** 32 + 1);
  });

  it("copies output out of the bytes it was given, which may change after the call", () => {
    const data = new Uint8Array(8 + 2);
    data.set([104, 105], 8);
    const batch = frame(FrameKind.ChannelData, 3, data);
    const [decoded] = new FrameReader().push(batch);
    batch.fill(0);
    expect(decoded?.kind === FrameKind.ChannelData && [...decoded.data]).toEqual([104, 105]);
  });
});

describe("ChunkPool", () => {
  it("uses an array again only after its copy was released, once", () => {
    const pool = new ChunkPool(1);
    const first = pool.copy(Uint8Array.of(1, 2, 3));
    const second = pool.copy(Uint8Array.of(4));
    expect(first.buffer).not.toBe(second.buffer);
    pool.release(first);
    pool.release(first);
    // Arrays it did not make are not taken in.
    pool.release(new Uint8Array(OUTPUT_CHUNK));
    const third = pool.copy(Uint8Array.of(5, 6));
    expect(third.buffer).toBe(first.buffer);
    expect([...third]).toEqual([5, 6]);
    // The one free place is taken: a later release is not kept.
    pool.release(second);
    pool.release(third);
    expect(pool.copy(Uint8Array.of(7)).buffer).toBe(second.buffer);
    expect(pool.copy(Uint8Array.of(8)).buffer).not.toBe(third.buffer);
  });

  it("copies a chunk larger than the pool's arrays into an array of its own", () => {
    const pool = new ChunkPool();
    const large = new Uint8Array(OUTPUT_CHUNK + 1).fill(9);
    const copy = pool.copy(large);
    large.fill(0);
    expect(copy.length).toBe(OUTPUT_CHUNK + 1);
    expect(copy.every((byte) => byte === 9)).toBe(true);
  });
});
