// The page's adapter to the application shell: commands, per-call channels, events
// and the current window. Every other module reaches the back end only through here.

import { FrameKind, FrameReader, type Frame } from "./frames";

interface ShellInfo {
  label: string;
  automation: boolean;
}

interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    __KESTROVAN__?: ShellInfo;
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __kestrovanAdapter?: unknown;
  }
}

type Envelope = { ok: true; value: unknown } | { ok: false; error: string };
export type UnlistenFn = () => void;
export type EventHandler<T> = (event: { event: string; payload: T }) => void;

function handler(): MessageHandler | undefined {
  return typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.kestrovan;
}

export function isInsideShell(): boolean {
  return typeof window !== "undefined" && window.__KESTROVAN__ !== undefined && handler() !== undefined;
}

async function post(message: Record<string, unknown>): Promise<unknown> {
  const target = handler();
  if (!target) throw "native-only";
  const reply = (await target.postMessage(JSON.stringify(message))) as string;
  const envelope = JSON.parse(reply) as Envelope;
  if (envelope.ok) return envelope.value;
  throw envelope.error;
}

// Calls a back-end command. Resolves with its JSON result, rejects with one string.
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  ensureStream();
  return post({ cmd: command, args }) as Promise<T>;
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

function addListener<T>(event: string, windowOnly: boolean, handler: EventHandler<T>): Promise<UnlistenFn> {
  ensureStream();
  const entry: Listener = { event, windowOnly, handler: handler as EventHandler<unknown> };
  listeners.add(entry);
  return Promise.resolve(() => {
    listeners.delete(entry);
  });
}

// Listens to a named back-end event from any sender.
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  return addListener(event, false, handler);
}

export interface CurrentWindow {
  readonly label: string;
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
  isFullscreen(): Promise<boolean>;
  onResized(handler: () => void): Promise<UnlistenFn>;
  startDragging(): Promise<void>;
  toggleMaximize(): Promise<void>;
}

export function currentWindow(): CurrentWindow {
  const label = window.__KESTROVAN__?.label ?? "main";
  return {
    label,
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

// Opens the back end's ordered stream once per page; everything the back end
// pushes to this page arrives on it.
export function ensureStream(): void {
  if (streaming || !isInsideShell()) return;
  streaming = true;
  void (async () => {
    const response = await fetch("ipc://localhost/stream", { cache: "no-store" });
    if (!response.body) throw new Error("the back-end stream has no body");
    const reader = response.body.getReader();
    const frames = new FrameReader();
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      for (const frame of frames.push(value)) dispatch(frame);
    }
  })().catch((error: unknown) => {
    console.error("The back-end stream ended", error);
  });
}

if (typeof window !== "undefined" && window.__KESTROVAN__?.automation) {
  window.__kestrovanAdapter = { invoke, Channel, listen, currentWindow, isInsideShell };
}
ensureStream();
