// The bounded plain text of a terminal's newest rows, offered to the agent.
import type { Terminal } from "@xterm/xterm";
import { snapshotText } from "./core/snapshot-text";

export function terminalSnapshotText(terminal: Pick<Terminal, "buffer">): string {
  return snapshotText(terminal.buffer.active);
}
