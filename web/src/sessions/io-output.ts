// The output half of a live session page's byte path: chunks decoded, written into the
// terminal and acknowledged once parsed, and the frame that draws them waited for.
import { invoke, releaseOutput, traceMark, tracing } from "../platform";
import type { PageElements } from "./page-elements";
import type { PageState } from "./page-state";
import type { SessionServices } from "./session-services";

export interface OutputHost {
  state: PageState;
  elements: PageElements;
  services: () => SessionServices;
  visible(): boolean;
  // The agent's copy of the terminal is published a while after output changed it.
  schedulePublication(): void;
  // New lines may be told to a screen reader once parsed.
  written(): void;
}

export interface OutputPath {
  output(sequence: number, data: Uint8Array | number[], generation: number): void;
  whenOutputDrawn(then: () => void): void;
  writeSnapshot(text: string, done: () => void): void;
}

export function createOutputPath(host: OutputHost): OutputPath {
  const { state, elements } = host;
  // Chunks handed to the terminal and not yet parsed, and what waits for them to be drawn.
  let parsing = 0;
  let afterParsed: (() => void) | undefined;

  function parsed(): void {
    parsing -= 1;
    if (!afterParsed || parsing > 0) return;
    // The terminal asked for the frame that draws these rows while it parsed them, so this
    // runs after it, in the same frame.
    const then = afterParsed;
    afterParsed = undefined;
    requestAnimationFrame(then);
  }

  // While the application traces: the last chunk parsed, marked in the frame that draws it.
  let drawnSequence = 0;
  let drawnFrame = false;

  function traceDrawn(sequence: number): void {
    drawnSequence = sequence;
    if (drawnFrame) return;
    drawnFrame = true;
    requestAnimationFrame(() => {
      drawnFrame = false;
      traceMark(host.visible() && !elements.terminal.hidden ? "drawn" : "parsed_hidden", drawnSequence);
    });
  }

  // Output is decoded here rather than by the terminal, which drops bytes that are not
  // UTF-8 without a trace: each undecodable sequence shows as U+FFFD, as desktop terminals
  // show it, and a sequence cut at a chunk's end waits for the next chunk. One decoder per
  // connection, so that nothing left of the last one leads the next one's output.
  let decoder = new TextDecoder("utf-8", { ignoreBOM: true });
  let decoderGeneration: number | undefined;

  function decode(bytes: Uint8Array, generation: number): string {
    if (generation !== decoderGeneration) {
      decoder = new TextDecoder("utf-8", { ignoreBOM: true });
      decoderGeneration = generation;
    }
    return decoder.decode(bytes, { stream: true });
  }

  return {
    output(sequence, data, generation) {
      const view = state.view;
      if (!view) return;
      const bytes = data instanceof Uint8Array ? data : Uint8Array.from(data);
      const id = state.core.sessionId;
      const share = id === undefined ? undefined : host.services().codexState(id);
      const toProjection = !share?.private;
      if (!toProjection) view.holdCodexProjection();
      const text = decode(bytes, generation);
      // The array goes back to the stream's pool: only its text is read from here on.
      releaseOutput(bytes);
      // The visible terminal first: its callback sends the acknowledgement, and the
      // projection's parse then overlaps the next chunk's round trip.
      parsing += 1;
      view.terminal.write(text, () => {
        parsed();
        if (tracing()) traceDrawn(sequence);
        host.schedulePublication();
        host.written();
        const current = state.core.sessionId;
        if (current === undefined || generation !== state.core.generation) return;
        invoke("ssh_ack", { id: current, sequence }).then(
          () => {
            state.acknowledged = sequence;
            state.acknowledgedWake?.();
          },
          () => undefined,
        );
      });
      if (toProjection) view.writeCodex(text);
    },
    whenOutputDrawn(then) {
      requestAnimationFrame(() => {
        if (parsing > 0) afterParsed = then;
        else then();
      });
    },
    writeSnapshot(text, done) {
      const view = state.view;
      if (!view) return;
      parsing += 1;
      view.terminal.write(text, () => {
        done();
        parsed();
      });
    },
  };
}
