// Stand-ins for the page's platform adapter and the terminal DOM, shared by the
// tab, session and terminal tests.
import { vi } from "vitest";
import type { ServerRecord } from "../../src/library";
import { EVENTS } from "../../src/platform/commands";
import type { SavedSecretStatus, SessionServices } from "../../src/sessions/session-services";

type Handler = (args: Record<string, unknown>) => unknown;

export class FakeChannel<T = unknown> {
  onmessage: (message: T) => void;
  constructor(handler?: (message: T) => void) {
    this.onmessage = handler ?? (() => undefined);
    backend.channels.push(this as FakeChannel<unknown>);
  }
  deliver(message: T): void {
    this.onmessage(message);
  }
}

export const backend = {
  inside: true,
  calls: [] as Array<{ command: string; args: Record<string, unknown> }>,
  handlers: new Map<string, Handler>(),
  channels: [] as FakeChannel[],
  // The page's listeners of events sent to its window, by event name.
  windowListeners: new Map<string, (event: { payload: unknown }) => void>(),
  reset(): void {
    this.inside = true;
    this.calls = [];
    this.handlers = new Map();
    this.channels = [];
    this.windowListeners = new Map();
  },
  called(command: string): Array<Record<string, unknown>> {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  },
};

export const platformFake = {
  isInsideShell: () => backend.inside,
  invoke: vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    // The bridge serialises the arguments at once; later changes to them are not sent.
    const copy = Object.fromEntries(
      Object.entries(args).map(([key, value]) => [key, value?.constructor === Object ? { ...value } : value]),
    );
    backend.calls.push({ command, args: copy });
    const handler = backend.handlers.get(command);
    return handler ? handler(args) : undefined;
  }),
  EVENTS,
  listen: () => Promise.resolve(() => undefined),
  currentWindow: () => ({
    label: "main",
    listen: (event: string, handler: (event: { payload: unknown }) => void) => {
      backend.windowListeners.set(event, handler);
      return Promise.resolve(() => undefined);
    },
  }),
  Channel: FakeChannel,
  releaseOutput: vi.fn((_data: Uint8Array) => undefined),
  traceMark: () => undefined,
  tracing: () => false,
};

// A promise the test settles by hand.
export function deferred<T>(): { promise: Promise<T>; resolve(value: T): void; reject(error: unknown): void } {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((done, fail) => {
    resolve = done;
    reject = fail;
  });
  return { promise, resolve, reject };
}

// The part of the page shell the tabs and sessions work in.
export function renderShellSkeleton(): void {
  document.body.innerHTML = `
    <div id="app">
      <header class="titlebar"><div class="titlebar-leading"></div>
        <div class="tabs-and-add"><div id="terminal-tabs" role="tablist"></div><button id="new-terminal" type="button"></button></div>
        <div class="titlebar-trailing"></div></header>
      <div class="workspace">
        <main id="terminal-panel"><div id="tab-pages"></div><section id="settings-page" hidden></section></main>
        <footer id="status-bar"><span></span><button id="toggle-connection-log" type="button" hidden></button></footer>
      </div>
      <div id="tab-notification" role="alert" hidden></div>
    </div>`;
}

// xterm asks the window for media queries, which the test DOM lacks.
export function installMatchMedia(): void {
  window.matchMedia = ((query: string) => ({
    matches: false,
    media: query,
    onchange: null,
    addListener: () => undefined,
    removeListener: () => undefined,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    dispatchEvent: () => false,
  })) as unknown as typeof window.matchMedia;
}

export async function settle(rounds = 5): Promise<void> {
  for (let round = 0; round < rounds; round += 1) await Promise.resolve();
}

// Session services with nothing stored, never locked and no agent share.
export function standaloneServices(): SessionServices {
  const none = (): (() => void) => () => undefined;
  const nothingStored = (): Promise<SavedSecretStatus> =>
    Promise.resolve({ password: false, passphrase: false, sudoPassword: false });
  return {
    readServers: () => ({ version: 1, folders: [], servers: [] }),
    subscribeServers: none,
    subscribeAuthorizations: none,
    resolveAuthorization: (settings) => {
      if (settings.authorizationId !== undefined) throw "authorization-missing";
      return settings;
    },
    credentialStatus: nothingStored,
    authorizationStatus: nothingStored,
    rememberServerSecrets: () => Promise.resolve(false),
    isLocked: () => false,
    lockEpoch: () => 0,
    onSecurityChange: none,
    wireGuardError: (code) => code,
    codexState: () => undefined,
    codexAccess: () => Promise.resolve(),
    publishCodexTerminal: () => undefined,
    onCodexChange: none,
    onCodexPrivacyReset: none,
  };
}

// A saved server of the library, with a password login.
export const SAVED_SERVER: Readonly<ServerRecord> = Object.freeze({
  id: "3f1c7a52-8d0e-4b6a-9c1d-2e3f4a5b6c7d",
  name: "db",
  host: "db.example",
  port: 2222,
  username: "ops",
  authentication: "password",
  keyPath: "",
  description: "",
  folderId: null,
});
