// The messages of a session channel.

// The back end's question about a server key it does not know yet, or that changed.
export interface HostKeyQuestion {
  type: "host_key";
  host: string;
  port: number;
  algorithm: string;
  fingerprint: string;
  previous: { algorithm: string; fingerprint: string } | null;
}

export type SessionEvent =
  | { type: "phase"; phase: string }
  | HostKeyQuestion
  | { type: "network_waiting"; message: string }
  | { type: "diagnostic"; message: string }
  | { type: "connected" }
  | { type: "directory"; path: string | null }
  | { type: "data"; sequence: number; data: Uint8Array | number[] }
  | { type: "error"; message: string }
  | { type: "closed"; exit_code: number | null; retryable: boolean };

// A channel whose messages wait until the call that made it has returned.
export class HeldMessages {
  private held: SessionEvent[] | undefined = [];

  constructor(private readonly handle: (message: SessionEvent) => void) {}

  take(message: SessionEvent): void {
    if (this.held) this.held.push(message);
    else this.handle(message);
  }

  release(): void {
    const held = this.held ?? [];
    this.held = undefined;
    for (const message of held) this.handle(message);
  }
}
