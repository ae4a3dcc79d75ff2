// A stand-in for the platform adapter, so that the page's shell paths can run
// in the test DOM. Tests steer it through `shell`.
import { vi } from "vitest";
import { EVENTS } from "../../src/platform/commands";
import { CommandRefusal } from "../../src/platform/refusal";

type Handler = (event: { event: string; payload: unknown }) => void;

export interface ShellFake {
  inside: boolean;
  label: string;
  spare: boolean;
  calls: Array<{ command: string; args: Record<string, unknown> }>;
  answers: Map<string, (args: Record<string, unknown>) => unknown>;
  listeners: Array<{ event: string; windowOnly: boolean; handler: Handler }>;
  fullscreen: () => Promise<boolean>;
  resizeHandlers: Array<() => void>;
  windowActions: string[];
  emit(event: string, payload: unknown): void;
  reset(): void;
}

// One instance for the whole test file, also when modules are loaded afresh.
const holder = globalThis as typeof globalThis & { __shellFake?: ShellFake };

export const shell: ShellFake = (holder.__shellFake ??= {
  inside: false,
  label: "main",
  spare: false,
  calls: [],
  answers: new Map([["page_sessions", () => []]]),
  listeners: [],
  fullscreen: () => Promise.resolve(false),
  resizeHandlers: [],
  windowActions: [],
  emit(event, payload) {
    for (const listener of [...this.listeners]) if (listener.event === event) listener.handler({ event, payload });
  },
  reset() {
    this.inside = false;
    this.label = "main";
    this.spare = false;
    this.calls = [];
    // A first page: no session of its window waits for it.
    this.answers = new Map([["page_sessions", () => []]]);
    this.listeners = [];
    this.fullscreen = () => Promise.resolve(false);
    this.resizeHandlers = [];
    this.windowActions = [];
  },
});

function addListener(event: string, windowOnly: boolean, handler: Handler): Promise<() => void> {
  const entry = { event, windowOnly, handler };
  shell.listeners.push(entry);
  return Promise.resolve(() => {
    shell.listeners = shell.listeners.filter((candidate) => candidate !== entry);
  });
}

export { CommandRefusal };

async function answerCall(command: string, args: Record<string, unknown>): Promise<unknown> {
  shell.calls.push({ command, args });
  const answer = shell.answers.get(command);
  if (!answer) return null;
  return answer(args);
}

export const platformFake = {
  isInsideShell: () => shell.inside,
  invoke: vi.fn(async (command: string, args: Record<string, unknown> = {}) => answerCall(command, args)),
  // An answer that rejects with a code alone is a refusal without detail.
  invokeDetailed: vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    try {
      return await answerCall(command, args);
    } catch (error) {
      throw typeof error === "string" ? new CommandRefusal(error, undefined) : error;
    }
  }),
  CommandRefusal,
  EVENTS,
  listen: (event: string, handler: Handler) => addListener(event, false, handler),
  currentWindow: () => ({
    label: shell.label,
    spare: shell.spare,
    listen: (event: string, handler: Handler) => addListener(event, true, handler),
    isFullscreen: () => shell.fullscreen(),
    onResized: (handler: () => void) => {
      shell.resizeHandlers.push(handler);
      return Promise.resolve(() => undefined);
    },
    startDragging: () => {
      shell.windowActions.push("drag");
      return Promise.resolve();
    },
    toggleMaximize: () => {
      shell.windowActions.push("zoom");
      return Promise.resolve();
    },
    focusWindowButton: (which: string) => {
      shell.windowActions.push(`focus ${which}`);
      return Promise.resolve();
    },
  }),
  Channel: class {},
  traceMark: () => undefined,
  tracing: () => false,
};
