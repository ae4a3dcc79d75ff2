// The page's adapter to the application shell: commands, per-call channels, events
// and the current window. Every other module reaches the back end only through here.

import { REJECTIONS, STREAM_COMMANDS, type ArgsOf, type CommandName, type EventName, type ResultOf } from "./commands";
import { ChunkPool, FrameKind, FrameReader, type Frame } from "./frames";
import { CommandRefusal } from "./refusal";

export type { ArgsOf, ChannelArgument, CommandCatalogue, CommandName, EventName, ResultOf, SecurityStatus } from "./commands";
export { EVENTS } from "./commands";
export { CommandRefusal } from "./refusal";

interface ShellInfo {
  label: string;
  automation: boolean;
  // The window was made ahead of need, for a tab moved into a new window.
  spare?: boolean;
}

interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    __KESTROVAN__?: ShellInfo;
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __kestrovanAdapter?: unknown;
    __kestrovanStream?: {
      // A batch is the first `length` bytes of `bytes`, which the next batch overwrites.
      open(receiver: (bytes: Uint8Array | null, length: number) => void): boolean;
      send(message: string): boolean;
      // Present only while the application traces its output path.
      mark?(tag: string): boolean;
    };
  }
}

type Envelope = { ok: true; value: unknown } | { ok: false; error: string; detail?: unknown };
export type UnlistenFn = () => void;
export type EventHandler<T> = (event: { event: string; payload: T }) => void;

function handler(): MessageHandler | undefined {
  return typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.kestrovan;
}

export function isInsideShell(): boolean {
  return typeof window !== "undefined" && window.__KESTROVAN__ !== undefined && handler() !== undefined;
}

// What a refused call rejects with: the code alone, or with its detail for `invokeDetailed`.
function refusal(detailed: boolean, error: string, detail?: unknown): unknown {
  return detailed ? new CommandRefusal(error, detail) : error;
}

function settle(envelope: Envelope, detailed = false): unknown {
  if (envelope.ok) return envelope.value;
  throw refusal(detailed, envelope.error, envelope.detail);
}

async function post(message: Record<string, unknown>, detailed = false): Promise<unknown> {
  const target = handler();
  if (!target) throw refusal(detailed, REJECTIONS.nativeOnly);
  const reply = (await target.postMessage(JSON.stringify(message))) as string;
  return settle(JSON.parse(reply) as Envelope, detailed);
}

// Output acknowledgements travel on the stream itself: their round trip paces a session's
// output, and the stream never waits for the shell's main loop. A session's pause does too:
// its answer then comes after every message the session sent before it. The catalogue
// marks them.
let nextCallId = 1;
const streamCalls = new Map<number, { detailed: boolean; resolve(value: unknown): void; reject(error: unknown): void }>();

function callOnStream(command: CommandName, args: object, detailed: boolean): Promise<unknown> | undefined {
  const stream = window.__kestrovanStream;
  if (!streamOpen || !stream) return undefined;
  const id = nextCallId++;
  return new Promise((resolve, reject) => {
    streamCalls.set(id, { detailed, resolve, reject });
    if (!stream.send(JSON.stringify({ id, cmd: command, args }))) {
      streamCalls.delete(id);
      post({ cmd: command, args }, detailed).then(resolve, reject);
    }
  });
}

// A command's arguments as `invoke`'s parameters: optional when the command takes none.
// eslint-disable-next-line @typescript-eslint/no-empty-object-type -- asks whether every argument may be left out
export type InvokeArgs<C extends CommandName> = {} extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];

// Marks a step in the application's diagnostic trace, when it traces (nothing otherwise).
export function traceMark(tag: string, value?: number): void {
  const stream = typeof window === "undefined" ? undefined : window.__kestrovanStream;
  if (stream?.mark) stream.mark(value === undefined ? tag : `${tag}:${value}`);
}

export function tracing(): boolean {
  return typeof window !== "undefined" && window.__kestrovanStream?.mark !== undefined;
}

// Calls a back-end command. Resolves with its JSON result, rejects with one string.
export function invoke<C extends CommandName>(command: C, ...args: InvokeArgs<C>): Promise<ResultOf<C>>;
export function invoke(command: CommandName, args: object = {}): Promise<unknown> {
  return callCommand(command, args, false);
}

// As `invoke`, but rejects with a `CommandRefusal`: the code and the detail beside it.
export function invokeDetailed<C extends CommandName>(command: C, ...args: InvokeArgs<C>): Promise<ResultOf<C>>;
export function invokeDetailed(command: CommandName, args: object = {}): Promise<unknown> {
  return callCommand(command, args, true);
}

function callCommand(command: CommandName, args: object, detailed: boolean): Promise<unknown> {
  ensureStream();
  const onStream = STREAM_COMMANDS.has(command) ? callOnStream(command, args, detailed) : undefined;
  return onStream ?? post({ cmd: command, args }, detailed);
}

let nextChannelId = 1;
const channels = new Map<number, Channel<unknown>>();

// A per-call channel: put it into a command's arguments; the back end's messages
// reach `onmessage` strictly in the order they were sent.
export class Channel<T = unknown> {
  readonly id = nextChannelId++;
  private handler: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.handler = onmessage;
    channels.set(this.id, this as Channel<unknown>);
  }

  set onmessage(handler: (message: T) => void) {
    this.handler = handler;
  }
  get onmessage(): (message: T) => void {
    return this.handler;
  }

  deliver(message: T): void {
    try {
      this.handler(message);
    } catch (error) {
      // A failing handler must not stop later messages.
      setTimeout(() => {
        throw error;
      });
    }
  }

  toJSON(): { __kestrovanChannel: number } {
    return { __kestrovanChannel: this.id };
  }
}

interface Listener {
  event: string;
  windowOnly: boolean;
  handler: EventHandler<unknown>;
}
const listeners = new Set<Listener>();

function addListener<T>(event: EventName, windowOnly: boolean, handler: EventHandler<T>): Promise<UnlistenFn> {
  ensureStream();
  const entry: Listener = { event, windowOnly, handler: handler as EventHandler<unknown> };
  listeners.add(entry);
  return Promise.resolve(() => {
    listeners.delete(entry);
  });
}

// Listens to a named back-end event from any sender.
export function listen<T = unknown>(event: EventName, handler: EventHandler<T>): Promise<UnlistenFn> {
  return addListener(event, false, handler);
}

export interface CurrentWindow {
  readonly label: string;
  // Made ahead of need for a tab moved into a new window (see ShellInfo).
  readonly spare: boolean;
  listen<T = unknown>(event: EventName, handler: EventHandler<T>): Promise<UnlistenFn>;
  isFullscreen(): Promise<boolean>;
  onResized(handler: () => void): Promise<UnlistenFn>;
  startDragging(): Promise<void>;
  toggleMaximize(): Promise<void>;
  // Moves the keyboard focus to the first or the last of the window buttons.
  focusWindowButton(which: "first" | "last"): Promise<void>;
}

export function currentWindow(): CurrentWindow {
  const label = window.__KESTROVAN__?.label ?? "main";
  return {
    label,
    spare: window.__KESTROVAN__?.spare === true,
    listen: (event, handler) => addListener(event, true, handler),
    isFullscreen: async () => (await post({ window: "is_fullscreen" })) === true,
    onResized: (handler) => {
      const wrapped = (): void => handler();
      window.addEventListener("resize", wrapped);
      return Promise.resolve(() => window.removeEventListener("resize", wrapped));
    },
    startDragging: async () => {
      await post({ window: "start_dragging" });
    },
    toggleMaximize: async () => {
      await post({ window: "toggle_maximize" });
    },
    focusWindowButton: async (which) => {
      await post({ window: `focus_${which}_window_button` });
    },
  };
}

function dispatch(frame: Frame): void {
  switch (frame.kind) {
    case FrameKind.ChannelMessage:
      channels.get(frame.channel)?.deliver(frame.message);
      break;
    case FrameKind.ChannelData:
      channels.get(frame.channel)?.deliver({ type: "data", sequence: frame.sequence, data: frame.data });
      break;
    case FrameKind.ChannelEnd:
      channels.delete(frame.channel);
      break;
    case FrameKind.Reply: {
      const call = streamCalls.get(frame.call);
      streamCalls.delete(frame.call);
      if (!call) break;
      try {
        call.resolve(settle(frame.envelope as Envelope, call.detailed));
      } catch (error) {
        call.reject(error);
      }
      break;
    }
    case FrameKind.Event: {
      const label = currentWindow().label;
      for (const listener of [...listeners]) {
        if (listener.event !== frame.event) continue;
        if (listener.windowOnly && frame.target !== label) continue;
        try {
          listener.handler({ event: frame.event, payload: frame.payload });
        } catch (error) {
          setTimeout(() => {
            throw error;
          });
        }
      }
      break;
    }
  }
}

let streaming = false;
let streamOpen = false;
const chunks = new ChunkPool();

// Hands the array of a "data" message back for later output once nothing reads it any
// more (the terminal has processed it); arrays the stream did not make are ignored.
export function releaseOutput(data: Uint8Array): void {
  chunks.release(data);
}

// Opens the back end's ordered stream once per page; everything the back end
// pushes to this page arrives on it, in batches of bytes, and null once it ends.
export function ensureStream(): void {
  if (streaming || !isInsideShell()) return;
  streaming = true;
  const frames = new FrameReader(chunks);
  const opened = window.__kestrovanStream?.open((bytes, length) => {
    if (bytes === null) {
      streamOpen = false;
      // Calls waiting for an answer on the stream will not get one.
      for (const call of streamCalls.values()) call.reject(refusal(call.detailed, REJECTIONS.connectionUnavailable));
      streamCalls.clear();
      console.error("The back-end stream ended");
      return;
    }
    // The array is the web process's reused read buffer: what outlives this call is
    // copied out of it.
    for (const frame of frames.push(bytes.subarray(0, length))) dispatch(frame);
  });
  streamOpen = opened === true;
  if (!opened) console.error("The back-end stream could not be opened");
}

if (typeof window !== "undefined" && window.__KESTROVAN__?.automation) {
  window.__kestrovanAdapter = { invoke, invokeDetailed, Channel, listen, currentWindow, isInsideShell, releaseOutput };
}
ensureStream();
