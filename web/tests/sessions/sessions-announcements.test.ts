import { Terminal } from "@xterm/xterm";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/platform", async () => (await import("../helpers/shell-fake")).platformFake);

import {
  ANNOUNCEMENT_LIMIT,
  announcementText,
  createOutputAnnouncer,
  type OutputAnnouncer,
} from "../../src/sessions/announcements";
import { shell } from "../helpers/shell-fake";

const announced = (): unknown[] => shell.calls.filter((call) => call.command === "announce").map((call) => call.args.text);

describe("announcement text", () => {
  it.each([
    ["plain", "hello", "hello"],
    ["controls become spaces", "a\tb\u001bc\u009bd\u007f", "a b c d"],
    ["blank lines and trailing blanks go", "one  \n\n   \ntwo\r", "one\ntwo"],
    ["nothing to say", " \n\t ", ""],
  ])("%s", (_name, text, spoken) => {
    expect(announcementText(text)).toBe(spoken);
  });

  it("keeps the newest characters of a long text, whole characters only", () => {
    const text = `${"x".repeat(ANNOUNCEMENT_LIMIT)}${"😀".repeat(3)}`;
    const spoken = announcementText(text);
    expect(Array.from(spoken)).toHaveLength(ANNOUNCEMENT_LIMIT);
    expect(spoken.endsWith("😀😀😀")).toBe(true);
    expect(spoken.startsWith("x")).toBe(true);
  });
});

describe("output announcements", () => {
  let terminal: Terminal;
  let announcer: OutputAnnouncer;
  let audible: boolean;
  // The interval's ends waiting, run by the test when it lets the interval pass.
  let waiting: Array<() => void>;
  const pass = (): void => {
    for (const then of waiting.splice(0)) then();
  };

  function write(text: string): Promise<void> {
    return new Promise((resolve) =>
      terminal.write(text, () => {
        announcer.written();
        resolve();
      }),
    );
  }

  beforeEach(() => {
    shell.reset();
    terminal = new Terminal({ cols: 40, rows: 10, scrollback: 50 });
    audible = true;
    waiting = [];
    announcer = createOutputAnnouncer(
      () => audible,
      (then) => {
        waiting.push(then);
        return () => (waiting = waiting.filter((entry) => entry !== then));
      },
    );
    announcer.attach(terminal);
  });

  afterEach(() => {
    announcer.dispose();
    terminal.dispose();
  });

  it("says the lines that ended, not the prompt still being written", async () => {
    await write("$ echo hi\r\nhi\r\n$ ");
    expect(announced()).toEqual([]);
    pass();
    expect(announced()).toEqual(["$ echo hi\nhi"]);
  });

  it("turns a flood into one announcement an interval, of its newest lines", async () => {
    for (let chunk = 0; chunk < 20; chunk += 1) {
      await write(Array.from({ length: 100 }, (_, line) => `line ${chunk * 100 + line}\r\n`).join(""));
    }
    pass();
    expect(announced()).toEqual(["line 1997\nline 1998\nline 1999"]);
    await write("last\r\n");
    pass();
    expect(announced()).toEqual(["line 1997\nline 1998\nline 1999", "last"]);
  });

  it("reads a wrapped line whole", async () => {
    await write(`${"a".repeat(40)}${"b".repeat(10)}\r\n`);
    pass();
    expect(announced()).toEqual([`${"a".repeat(40)}${"b".repeat(10)}`]);
  });

  it("says nothing of output that came while it was not to be heard, nor after disposal", async () => {
    audible = false;
    await write("secret\r\n");
    pass();
    audible = true;
    await write("$ ");
    pass();
    await write("later\r\n");
    announcer.dispose();
    pass();
    expect(announced()).toEqual([]);
  });
});
