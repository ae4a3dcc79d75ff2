import { Terminal } from "@xterm/xterm";
import { describe, expect, it } from "vitest";
import { terminalSnapshotText } from "../../src/terminal/snapshot";

function write(terminal: Terminal, text: string): Promise<void> {
  return new Promise((resolve) => terminal.write(text, resolve));
}

describe("terminal text snapshot", () => {
  it("of a fresh 80 x 24 terminal is 24 empty lines", () => {
    expect(terminalSnapshotText(new Terminal({ cols: 80, rows: 24 }))).toBe("\n".repeat(23));
  });

  it("ends with the bottom row and drops trailing blanks", async () => {
    const terminal = new Terminal({ cols: 20, rows: 3 });
    await write(terminal, "one   \r\ntwo\r\nthree");
    expect(terminalSnapshotText(terminal)).toBe("one\ntwo\nthree");
  });

  it("is cut to exactly 32000 characters, the oldest row keeping its end", async () => {
    const terminal = new Terminal({ cols: 500, rows: 100, scrollback: 0 });
    const row = (index: number): string => String(index % 10).repeat(500);
    await write(terminal, Array.from({ length: 100 }, (_, index) => row(index)).join(""));
    const text = terminalSnapshotText(terminal);
    expect(text).toHaveLength(32000);
    const lines = text.split("\n");
    expect(lines[lines.length - 1]).toBe(row(99));
    expect(lines[0]?.length).toBeLessThan(500);
  });

  it("reads only the newest 2000 rows of a long scrollback", async () => {
    const terminal = new Terminal({ cols: 10, rows: 5, scrollback: 5000 });
    await write(terminal, Array.from({ length: 4000 }, (_, index) => `r${index}`).join("\r\n"));
    const lines = terminalSnapshotText(terminal).split("\n");
    expect(lines).toHaveLength(2000);
    expect(lines[0]).toBe("r2000");
    expect(lines[1999]).toBe("r3999");
  });

  it("never starts with half of a surrogate pair", () => {
    const rows = ["a😀", "x".repeat(31998)];
    const fake = {
      buffer: {
        active: {
          length: rows.length,
          getLine: (index: number) => ({ translateToString: () => rows[index] ?? "" }),
        },
      },
    } as unknown as Terminal;
    const text = terminalSnapshotText(fake);
    expect(text).toBe("\n" + "x".repeat(31998));
    expect(text.charCodeAt(0)).not.toBeGreaterThanOrEqual(0xdc00);
  });
});
