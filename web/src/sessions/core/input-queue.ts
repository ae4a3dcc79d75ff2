// The ordered input path of one session page: every input is sent whole and in
// order, in slices, and refused whole when too much is already waiting.

export const PENDING_INPUT_LIMIT = 262144;
export const INPUT_SLICE_BYTES = 8192;
// Room kept for the carriage return and brackets that may follow a saved command.
export const SAVED_COMMAND_MARGIN = 16;

// The bytes a paste of `textBytes` needs under the limit: a saved command keeps its margin,
// a pasted text needs only itself.
export function pasteNeeds(textBytes: number, savedCommand: boolean): number {
  return textBytes + (savedCommand ? SAVED_COMMAND_MARGIN : 0);
}

// What a queued input was requested under; it is sent only while all of it still holds.
export interface InputContext {
  sessionId: string;
  generation: number;
  lockEpoch: number;
}

export interface InputHost {
  // Whether input requested under `context` may still be sent.
  stillCurrent(context: InputContext): boolean;
  send(sessionId: string, human: boolean, data: number[]): Promise<void>;
  // A slice failed; the rest of that input is dropped.
  failed(error: unknown, context: InputContext): void;
}

export class InputQueue {
  private pending = 0;
  private chain: Promise<void> = Promise.resolve();

  constructor(private readonly host: InputHost) {}

  pendingBytes(): number {
    return this.pending;
  }

  fits(length: number): boolean {
    return this.pending + length <= PENDING_INPUT_LIMIT;
  }

  // Queues the bytes after every earlier input; false when refused for size.
  enqueue(bytes: Uint8Array, human: boolean, context: InputContext): boolean {
    if (!this.fits(bytes.length)) return false;
    this.pending += bytes.length;
    const sending = this.chain.then(() => this.sendSlices(bytes, human, context));
    this.chain = sending.finally(() => {
      this.pending -= bytes.length;
    });
    return true;
  }

  // Settles when everything queued so far has been sent or dropped.
  idle(): Promise<void> {
    return this.chain;
  }

  private async sendSlices(bytes: Uint8Array, human: boolean, context: InputContext): Promise<void> {
    for (let offset = 0; offset < bytes.length; offset += INPUT_SLICE_BYTES) {
      if (!this.host.stillCurrent(context)) return;
      const slice = bytes.subarray(offset, Math.min(bytes.length, offset + INPUT_SLICE_BYTES));
      try {
        await this.host.send(context.sessionId, human, Array.from(slice));
      } catch (error) {
        this.host.failed(error, context);
        return;
      }
    }
  }
}
