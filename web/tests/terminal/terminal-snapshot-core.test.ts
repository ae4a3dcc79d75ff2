// @vitest-environment node
// The agent's snapshot of a terminal's rows, read from plain rows without a DOM or an emulator.
import { describe, expect, it } from "vitest";
import { snapshotText, type SnapshotBuffer } from "../../src/terminal/core/snapshot-text";

function rows(lines: readonly string[]): SnapshotBuffer {
  return { length: lines.length, getLine: (row) => ({ translateToString: () => lines[row] ?? "" }) };
}

describe("terminal snapshot text", () => {
  it.each([
    { name: "no rows", lines: [], text: "" },
    { name: "rows with trailing blanks", lines: ["one   ", "two", "three "], text: "one\ntwo\nthree" },
    { name: "a row that ends exactly at the bound", lines: ["old", "x".repeat(32000)], text: "x".repeat(32000) },
    { name: "a long oldest row, cut to keep its end", lines: ["ab".repeat(20), "y".repeat(31980)], text: `${"ab".repeat(10).slice(1)}\n${"y".repeat(31980)}` },
    { name: "a cut through a surrogate pair", lines: ["a😀", "x".repeat(31998)], text: `\n${"x".repeat(31998)}` },
  ])("reads $name", ({ lines, text }) => {
    const snapshot = snapshotText(rows(lines));
    expect(snapshot).toBe(text);
    expect(snapshot.length).toBeLessThanOrEqual(32000);
  });

  it("reads only the newest 2000 rows", () => {
    const lines = snapshotText(rows(Array.from({ length: 4000 }, (_, index) => `r${index}`))).split("\n");
    expect(lines).toHaveLength(2000);
    expect([lines[0], lines[1999]]).toEqual(["r2000", "r3999"]);
  });
});
