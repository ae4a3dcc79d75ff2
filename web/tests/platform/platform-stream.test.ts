// The page adapter's stream: calls that travel on it are answered by reply frames, fall
// back to the message handler when the stream refuses them, and fail when it ends.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FrameKind } from "../../src/platform/frames";

type Receiver = (bytes: Uint8Array | null, length: number) => void;

function frame(kind: FrameKind, channel: number, body: Uint8Array): Uint8Array {
  const out = new Uint8Array(9 + body.length);
  const view = new DataView(out.buffer);
  view.setUint8(0, kind);
  view.setUint32(1, channel, true);
  view.setUint32(5, body.length, true);
  out.set(body, 9);
  return out;
}

function replyFrame(call: number, envelope: unknown): Uint8Array {
  return frame(FrameKind.Reply, call, new TextEncoder().encode(JSON.stringify(envelope)));
}

describe("page stream calls", () => {
  let receiver: Receiver | undefined;
  let sent: { id: number; cmd: string; args: unknown }[];
  let accepting: boolean;
  let posted: unknown[];
  let reply: unknown;

  beforeEach(() => {
    vi.resetModules();
    receiver = undefined;
    sent = [];
    accepting = true;
    posted = [];
    reply = { ok: true, value: "by message" };
    window.__KESTROVAN__ = { label: "main", automation: false };
    window.webkit = {
      messageHandlers: {
        kestrovan: {
          postMessage: async (message: string) => {
            posted.push(JSON.parse(message));
            return JSON.stringify(reply);
          },
        },
      },
    };
    window.__kestrovanStream = {
      open: (next) => {
        receiver = next;
        return true;
      },
      send: (text) => {
        if (accepting) sent.push(JSON.parse(text));
        return accepting;
      },
    };
  });

  afterEach(() => {
    delete window.__KESTROVAN__;
    delete window.webkit;
    delete window.__kestrovanStream;
  });

  it("answers each acknowledgement from its own reply, in whatever order replies come", async () => {
    const { invoke } = await import("../../src/platform/index");
    const first = invoke("ssh_ack", { id: "a", sequence: 1 });
    const second = invoke("ssh_ack", { id: "a", sequence: 2 });
    expect(sent.map((call) => call.args)).toEqual([
      { id: "a", sequence: 1 },
      { id: "a", sequence: 2 },
    ]);
    const failed = replyFrame(sent[1]!.id, { ok: false, error: "The terminal stream was interrupted." });
    receiver?.(failed, failed.length);
    const succeeded = replyFrame(sent[0]!.id, { ok: true, value: null });
    receiver?.(succeeded, succeeded.length);
    await expect(first).resolves.toBeNull();
    await expect(second).rejects.toBe("The terminal stream was interrupted.");
    expect(posted).toEqual([]);
  });

  it("takes a batch as the first bytes of the web process's array and copies them out", async () => {
    const { Channel } = await import("../../src/platform/index");
    const messages: { sequence: number; data: Uint8Array }[] = [];
    const channel = new Channel<{ sequence: number; data: Uint8Array }>((message) => messages.push(message));
    const body = Uint8Array.of(7, 0, 0, 0, 0, 0, 0, 0, 104, 105);
    const data = frame(FrameKind.ChannelData, channel.id, body);
    // The array is larger than the batch and is reused for the next one.
    const mailbox = new Uint8Array(64).fill(0xee);
    mailbox.set(data);
    receiver?.(mailbox, data.length);
    mailbox.fill(0);
    expect(messages).toHaveLength(1);
    expect(messages[0]!.sequence).toBe(7);
    expect([...messages[0]!.data]).toEqual([104, 105]);
  });

  it("sends other commands, and calls the stream refuses, through the message handler", async () => {
    const { invoke } = await import("../../src/platform/index");
    await expect(invoke("ssh_input", { id: "a", data: [] })).resolves.toBe("by message");
    accepting = false;
    await expect(invoke("ssh_ack", { id: "a", sequence: 3 })).resolves.toBe("by message");
    expect(posted).toEqual([
      { cmd: "ssh_input", args: { id: "a", data: [] } },
      { cmd: "ssh_ack", args: { id: "a", sequence: 3 } },
    ]);
  });

  it("rejects invoke with the code alone and invokeDetailed with the detail beside it", async () => {
    const { invoke, invokeDetailed } = await import("../../src/platform/index");
    reply = { ok: false, error: "wireguard-invalid-config", detail: { reason: "endpoint-port", line: 9 } };
    const args = { id: null, name: "n", folderId: null, config: "" };
    await expect(invoke("wireguard_save", args)).rejects.toBe("wireguard-invalid-config");
    const refused = await invokeDetailed("wireguard_save", args).catch((error: unknown) => error);
    expect(refused).toMatchObject({ error: "wireguard-invalid-config", detail: { reason: "endpoint-port", line: 9 } });
    expect(String(refused)).toBe("wireguard-invalid-config");

    // On the stream alike; a refusal without detail has none.
    const waiting = invokeDetailed("ssh_ack", { id: "a", sequence: 1 }).catch((error: unknown) => error);
    const failed = replyFrame(sent[0]!.id, { ok: false, error: "The terminal stream was interrupted." });
    receiver?.(failed, failed.length);
    expect(await waiting).toMatchObject({ error: "The terminal stream was interrupted.", detail: undefined });
  });

  // A moving tab captures its page's state once the pause is answered: the session's
  // messages sent before the pause, still on their way in the stream, must be read by then.
  it("answers a session's pause behind the messages the session sent before it", async () => {
    const { Channel, invoke } = await import("../../src/platform/index");
    const messages: unknown[] = [];
    const channel = new Channel((message) => messages.push(message));
    const text = new TextEncoder().encode(JSON.stringify({ type: "connected" }));
    const connected = frame(FrameKind.ChannelMessage, channel.id, text);
    reply = { ok: true, value: 0 };
    const seen: unknown[][] = [];
    const pausing = invoke("ssh_pause", { id: "a" }).then(() => seen.push([...messages]));
    // The back end wrote the message, then the answer if the call came on the stream; the
    // page reads the stream a moment later, after a message's answer has come.
    await new Promise((resolve) => setTimeout(resolve, 0));
    const answer = sent.length > 0 ? replyFrame(sent[0]!.id, { ok: true, value: 0 }) : new Uint8Array();
    const batch = new Uint8Array(connected.length + answer.length);
    batch.set(connected);
    batch.set(answer, connected.length);
    receiver?.(batch, batch.length);
    await pausing;
    expect(seen).toEqual([[{ type: "connected" }]]);
  });

  it("fails calls still waiting when the stream ends, and sends later ones by message", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { invoke } = await import("../../src/platform/index");
    const waiting = invoke("ssh_ack", { id: "a", sequence: 1 });
    receiver?.(null, 0);
    await expect(waiting).rejects.toBe("The connection is unavailable.");
    await expect(invoke("ssh_ack", { id: "a", sequence: 2 })).resolves.toBe("by message");
    errors.mockRestore();
  });
});
