// A live session page's side of a tab moving between windows: in the source it pauses
// the session once every chunk sent before the pause is drawn and captures the terminal;
// in the destination it rebuilds the terminal from that capture and takes the session
// over on a channel of its own; after a failed move the source simply goes on.
import { Channel, invoke, traceMark } from "../platform";
import { translate, type TranslationKey } from "../i18n";
import { connectionOf, type ConnectionSettings } from "../library";
import { loadModule } from "../support/module-loader";
import type { SessionTransfer } from "../tabs/core/tab-record";
import { HeldMessages, type SessionEvent } from "./core/session-events";
import type { SessionInput } from "./core/session-machine";
import { isConnected, isRunning, trustPending } from "./core/session-state";
import type { PageState } from "./page-state";
import { REJECTIONS, refuse } from "../platform/commands";

const PREPARE_LIMIT_MS = 3000;
const POLL_MS = 10;
// The page's own changes while it waits for its output to be drawn are looked at this often;
// the acknowledgement itself ends the wait at once.
const CHECK_MS = 100;
const SNAPSHOT_LIMIT = 8388608;

export interface HandoverHost {
  state: PageState;
  page: HTMLElement;
  locked(): boolean;
  render(): void;
  dispatch(input: SessionInput): void;
  ensureView(generation: number): Promise<void>;
  handleMessage(message: SessionEvent, generation: number): void;
  // Lays the terminal out unseen until its first output after the commit is drawn.
  veil(): void;
  // Fits the terminal to its box and tells the session its size.
  fit(): void;
  writeSnapshot(text: string, done: () => void): void;
  inputIdle(): Promise<void>;
  connectionDetails(): ConnectionSettings;
  sessionActive(active: boolean): void;
  // After a failed move: fit, resize and reconnect when one is due.
  settle(): void;
}

export interface Handover {
  prepare(): Promise<SessionTransfer | undefined>;
  restore(transfer: SessionTransfer): Promise<void>;
  resume(): void;
}

const sleep = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

export function createHandover(host: HandoverHost): Handover {
  const { state } = host;

  // Settles when the next acknowledgement succeeds, or after a while to look at the page
  // again (disposed, another generation) and at the deadline.
  function acknowledgedOrCheck(deadline: number): Promise<void> {
    return new Promise((resolve) => {
      const timer = setTimeout(done, Math.max(0, Math.min(CHECK_MS, deadline - performance.now())));
      function done(): void {
        clearTimeout(timer);
        if (state.acknowledgedWake === done) delete state.acknowledgedWake;
        resolve();
      }
      state.acknowledgedWake = done;
    });
  }

  function setMoving(moving: boolean): void {
    state.moving = moving;
    host.page.inert = moving;
    host.render();
  }

  async function snapshot(serializer: Promise<unknown>): Promise<string> {
    const view = state.view;
    if (!view) refuse(REJECTIONS.terminalNotRendered);
    const { SerializeAddon } = (await serializer) as {
      SerializeAddon: new () => { serialize(): string; dispose(): void };
    };
    const addon = new SerializeAddon();
    view.terminal.loadAddon(addon as never);
    try {
      return addon.serialize();
    } finally {
      addon.dispose();
    }
  }

  async function prepare(): Promise<SessionTransfer | undefined> {
    const before = state.core;
    if (before.everConnected && before.sessionId !== undefined && !isConnected(before)) {
      refuse(REJECTIONS.reconnectBeforeMoving);
    }
    if (state.moving || host.locked() || state.disposed) refuse(REJECTIONS.tabCannotMove);
    setMoving(true);
    const deadline = performance.now() + PREPARE_LIMIT_MS;
    // Loaded while the session settles and pauses, not after.
    const serializer: Promise<unknown> = loadModule("addon-serialize");
    serializer.catch(() => undefined);
    const starting = (): boolean => isRunning(state.core) && state.core.sessionId === undefined;
    while ((starting() || trustPending(state.core)) && !state.disposed && performance.now() < deadline) {
      await sleep(POLL_MS);
    }
    if (trustPending(state.core)) refuse(REJECTIONS.trustPending);
    const id = state.core.sessionId;
    if (id === undefined) {
      if (isRunning(state.core)) refuse(REJECTIONS.sessionInitializing);
      return undefined;
    }
    await host.inputIdle();
    traceMark("src_pause");
    // Answered on the stream: what the session sent before the pause (its "connected", say)
    // has reached this page by then, and is in the state taken along.
    const sequence = await invoke("ssh_pause", { id });
    traceMark("src_paused", sequence);
    const generation = state.core.generation;
    while (
      state.acknowledged < sequence &&
      !state.disposed &&
      generation === state.core.generation &&
      performance.now() < deadline
    ) {
      await acknowledgedOrCheck(deadline);
    }
    const view = state.view;
    if (
      !view ||
      state.disposed ||
      generation !== state.core.generation ||
      id !== state.core.sessionId ||
      state.acknowledged < sequence
    ) {
      refuse(REJECTIONS.terminalNotRendered);
    }
    traceMark("src_all_drawn");
    const text = await snapshot(serializer);
    traceMark("src_snapshot", text.length);
    if (new TextEncoder().encode(text).length > SNAPSHOT_LIMIT) refuse(REJECTIONS.historyTooLarge);
    const core = state.core;
    return {
      id,
      snapshot: text,
      cols: view.terminal.cols,
      rows: view.terminal.rows,
      viewport: view.terminal.buffer.active.viewportY,
      connected: isConnected(core),
      step: core.step,
      phase: core.statusKey,
      connection: connectionOf(host.connectionDetails()),
      sequence,
    };
  }

  // The tab becomes the transferred session's, held still until it is attached.
  function takeOver(transfer: SessionTransfer): void {
    state.moving = true;
    host.page.inert = true;
    host.dispatch({
      type: "take-over",
      id: transfer.id,
      connected: transfer.connected,
      everConnected: transfer.connected,
      step: transfer.step,
      statusKey: transfer.phase as TranslationKey,
    });
  }

  // The window's page started again: the session comes back on a channel of this page,
  // without a snapshot, and its screen fills from the next output.
  async function reclaim(transfer: SessionTransfer): Promise<void> {
    if (state.disposed) refuse(REJECTIONS.destinationTabClosed);
    takeOver(transfer);
    const generation = state.core.generation;
    const held = new HeldMessages((message) => host.handleMessage(message, generation));
    const channel = new Channel<SessionEvent>((message) => held.take(message));
    const reclaimed = invoke("ssh_reclaim", { id: transfer.id, onEvent: channel });
    reclaimed.catch(() => undefined);
    await host.ensureView(generation);
    const view = state.view;
    if (!view || state.disposed || generation !== state.core.generation) refuse(REJECTIONS.destinationTabClosed);
    view.resetCodexProjection();
    host.writeSnapshot(`\x1b[2m${translate("pageRestartScreenLost")}\x1b[0m\r\n`, () => undefined);
    await reclaimed;
    held.release();
    host.sessionActive(true);
    host.render();
  }

  async function restore(transfer: SessionTransfer): Promise<void> {
    if (transfer.reclaim) return reclaim(transfer);
    if (host.locked() || state.disposed) refuse(REJECTIONS.applicationLocked);
    takeOver(transfer);
    state.acknowledged = transfer.sequence;
    const generation = state.core.generation;
    // Nothing comes on the channel before the commit, which waits for this page's answer,
    // so the back end learns of the channel while the view is built.
    const held = new HeldMessages((message) => host.handleMessage(message, generation));
    const channel = new Channel<SessionEvent>((message) => held.take(message));
    const attached = invoke("ssh_attach", { id: transfer.id, onEvent: channel });
    attached.catch(() => undefined);
    await host.ensureView(generation);
    traceMark("dst_view");
    const view = state.view;
    if (!view || state.disposed || generation !== state.core.generation) refuse(REJECTIONS.destinationTabClosed);
    if (transfer.connected) host.veil();
    view.resetCodexProjection();
    view.terminal.resize(transfer.cols, transfer.rows);
    // The snapshot is parsed while the answer and the commit go their way: the output that
    // follows the commit queues behind it in the terminal, and both are drawn in one frame.
    // The terminal keeps the snapshot's size until it is parsed.
    state.snapshotPending = true;
    host.writeSnapshot(transfer.snapshot, () => {
      traceMark("dst_snapshot_written");
      state.snapshotPending = false;
      if (state.disposed || generation !== state.core.generation) return;
      view.terminal.scrollToLine(transfer.viewport);
      if (!state.moving) host.fit();
    });
    await attached;
    traceMark("dst_attach_answered");
    held.release();
    host.sessionActive(true);
    host.render();
  }

  function resume(): void {
    const id = state.core.sessionId;
    if (id !== undefined) invoke("ssh_resume", { id }).catch(() => undefined);
    if (state.disposed) return;
    setMoving(false);
    host.settle();
  }

  return { prepare, restore, resume };
}
