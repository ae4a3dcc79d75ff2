// Decoder for the back end's ordered stream: length-prefixed frames that carry
// channel messages, channel data, channel ends, events and the answers to calls made on
// the stream, in the order they were sent.

export const enum FrameKind {
  ChannelMessage = 1,
  ChannelData = 2,
  ChannelEnd = 3,
  Event = 4,
  Reply = 5,
}

export type Frame =
  | { kind: FrameKind.ChannelMessage; channel: number; message: unknown }
  | { kind: FrameKind.ChannelData; channel: number; sequence: number; data: Uint8Array }
  | { kind: FrameKind.ChannelEnd; channel: number }
  | { kind: FrameKind.Event; event: string; payload: unknown; target: string | null }
  | { kind: FrameKind.Reply; call: number; envelope: unknown };

// Header: kind (u8), channel (u32 LE), payload length (u32 LE).
const HEADER = 9;
const decoder = new TextDecoder();
// The largest chunk of terminal output the back end sends.
export const OUTPUT_CHUNK = 16384;

// Arrays for output chunks, used again once their reader gave them back: the page's
// engine takes far longer to make a fresh array of this size than to copy into one.
export class ChunkPool {
  private readonly free: Uint8Array[] = [];
  private readonly owners = new WeakMap<Uint8Array, Uint8Array>();

  constructor(private readonly keep = 8) {}

  // A copy of `bytes` that stays valid until it is released.
  copy(bytes: Uint8Array): Uint8Array {
    if (bytes.length > OUTPUT_CHUNK) return bytes.slice();
    const array = this.free.pop() ?? new Uint8Array(OUTPUT_CHUNK);
    array.set(bytes);
    const copy = array.subarray(0, bytes.length);
    this.owners.set(copy, array);
    return copy;
  }

  // Gives a copy back once nothing reads it any more; other arrays, and a second release
  // of the same copy, are ignored.
  release(copy: Uint8Array): void {
    const array = this.owners.get(copy);
    if (!array) return;
    this.owners.delete(copy);
    if (this.free.length < this.keep) this.free.push(array);
  }
}

export class FrameReader {
  private pending: Uint8Array = new Uint8Array(0);

  // Output chunks are copied into `pool`: the bytes handed to `push` are valid only during
  // the call.
  constructor(private readonly pool = new ChunkPool()) {}

  // Feeds a chunk of the stream and returns the frames it completes.
  push(chunk: Uint8Array): Frame[] {
    let buffer = chunk;
    if (this.pending.length > 0) {
      buffer = new Uint8Array(this.pending.length + chunk.length);
      buffer.set(this.pending, 0);
      buffer.set(chunk, this.pending.length);
    }
    const frames: Frame[] = [];
    const view = new DataView(buffer.buffer, buffer.byteOffset, buffer.byteLength);
    let offset = 0;
    while (buffer.length - offset >= HEADER) {
      const kind = view.getUint8(offset);
      const channel = view.getUint32(offset + 1, true);
      const length = view.getUint32(offset + 5, true);
      if (buffer.length - offset - HEADER < length) break;
      const body = buffer.subarray(offset + HEADER, offset + HEADER + length);
      frames.push(decodeFrame(kind, channel, body, view, offset + HEADER, this.pool));
      offset += HEADER + length;
    }
    this.pending = offset === buffer.length ? new Uint8Array(0) : buffer.slice(offset);
    return frames;
  }
}

// The kind is the byte read from the stream, told apart by the values it may take.
/* eslint-disable @typescript-eslint/no-unsafe-enum-comparison */
function decodeFrame(kind: number, channel: number, body: Uint8Array, view: DataView, at: number, pool: ChunkPool): Frame {
  switch (kind) {
    case FrameKind.ChannelMessage:
      return { kind, channel, message: JSON.parse(decoder.decode(body)) };
    case FrameKind.ChannelData: {
      const low = view.getUint32(at, true);
      const high = view.getUint32(at + 4, true);
      return { kind, channel, sequence: high * 0x1_0000_0000 + low, data: pool.copy(body.subarray(8)) };
    }
    case FrameKind.ChannelEnd:
      return { kind, channel };
    case FrameKind.Event: {
      const parsed = JSON.parse(decoder.decode(body)) as { event: string; payload: unknown; target?: string };
      return { kind, event: parsed.event, payload: parsed.payload, target: parsed.target ?? null };
    }
    case FrameKind.Reply:
      return { kind, call: channel, envelope: JSON.parse(decoder.decode(body)) };
    default:
      throw new Error(`unknown frame kind ${kind}`);
  }
}
/* eslint-enable @typescript-eslint/no-unsafe-enum-comparison */
