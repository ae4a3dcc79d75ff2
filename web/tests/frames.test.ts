import { describe, expect, it } from "vitest";
import { FrameKind, FrameReader } from "../src/platform/frames";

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
});
