// The bounded plain text of a terminal's newest rows, offered to the agent: at most 2000
// rows and 32000 characters, the oldest row kept at its end when it must be cut.
const MAX_LINES = 2000;
const MAX_CHARACTERS = 32000;

// What the text is read from: the emulator's active buffer, or rows in a test.
export interface SnapshotBuffer {
  readonly length: number;
  getLine(row: number): { translateToString(trimRight: boolean): string } | undefined;
}

export function snapshotText(buffer: SnapshotBuffer): string {
  const lines: string[] = [];
  let used = 0;
  const last = buffer.length - 1;
  for (let row = last; row >= 0 && last - row < MAX_LINES; row -= 1) {
    const text = (buffer.getLine(row)?.translateToString(true) ?? "").replace(/ +$/, "");
    const separator = lines.length > 0 ? 1 : 0;
    const available = MAX_CHARACTERS - used - separator;
    if (available < 0) break;
    const taken = text.length > available ? text.slice(text.length - available) : text;
    lines.push(taken);
    used += taken.length + separator;
    if (text.length >= available) break;
  }
  let result = lines.reverse().join("\n");
  // A cut may leave the low half of a surrogate pair at the start.
  const first = result.charCodeAt(0);
  if (first >= 0xdc00 && first <= 0xdfff) result = result.slice(1);
  return result;
}
