import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/platform", async () => (await import("../helpers/shell-fake")).platformFake);

import {
  commandSendPlan,
  exampleCommandFile,
  importCommands,
  parseCommandFile,
  readCommands,
  serializeCommandFile,
} from "../../src/commands";
import { sendSavedCommand } from "../../src/commands/commands-sidebar";
import type { CommandLibrary } from "../../src/library";
import { installMemoryLocks } from "../helpers/web-locks";

const COMMANDS = "kestrovan.commands.v1";

function counter(): () => string {
  let next = 0;
  return () => `id-${++next}`;
}

const file = (body: Record<string, unknown>) => JSON.stringify({ format: "kestrovan.commands", version: 1, ...body });

beforeEach(() => {
  localStorage.clear();
  installMemoryLocks();
});

describe("command file", () => {
  it("reads two texts as two unnamed commands without folder", () => {
    expect(parseCommandFile(file({ commands: ["ls", "pwd"] }), counter()).commands).toEqual([
      { id: "id-1", folderId: null, command: "ls", name: "", description: "" },
      { id: "id-2", folderId: null, command: "pwd", name: "", description: "" },
    ]);
  });

  it.each([
    ["an entry with an id", file({ commands: [{ id: "x", command: "ls" }] }), "invalid-command-file"],
    ["an entry without command", file({ commands: [{ name: "x" }] }), "invalid-command-file"],
    ["a folder with both bindings", file({ folders: [{ name: "F", serverId: "s", serverFolderId: "f" }] }), "invalid-library"],
    ["a blank command", file({ commands: ["  "] }), "invalid-library"],
    ["another format", JSON.stringify({ format: "kestrovan.servers", version: 1 }), "invalid-command-file"],
    ["a top-level member too many", file({ extra: 1 }), "invalid-command-file"],
    ["text that is no JSON", "{", "invalid-command-file"],
    ["more than 4 MiB", `"${"x".repeat(4194304)}"`, "command-file-too-large"],
  ])("refuses %s", (_name, text, code) => {
    expect(() => parseCommandFile(text, counter())).toThrow(code);
  });

  it("keeps names, texts, descriptions, bindings and order through export and import, with new ids", () => {
    const library = parseCommandFile(exampleCommandFile, counter());
    library.folders.push({ id: "bound", name: "Web", serverId: "server-1" });
    library.commands.push({ id: "c9", name: "", command: "uptime", description: "", folderId: "bound" });
    const text = serializeCommandFile(library);
    expect(text.endsWith("}\n")).toBe(true);
    const again = parseCommandFile(text, () => crypto.randomUUID());
    const strip = (value: CommandLibrary) => ({
      folders: value.folders.map(({ id: _id, ...rest }) => rest),
      commands: value.commands.map(({ id: _id, folderId, ...rest }) => ({
        ...rest,
        folder: value.folders.findIndex((folder) => folder.id === folderId),
      })),
    });
    expect(strip(again)).toEqual(strip(library));
    expect(again.commands.some((command) => library.commands.some((old) => old.id === command.id))).toBe(false);
    // The short text form is never written.
    expect(JSON.parse(text).commands).toEqual([{ command: "whoami" }]);
  });

  it("replaces a broken stored library by import and refuses to append to it", async () => {
    localStorage.setItem(COMMANDS, "{broken");
    const imported = parseCommandFile(file({ commands: ["ls"] }), counter());
    await expect(importCommands(imported, "append")).rejects.toBeDefined();
    await importCommands(imported, "replace");
    expect(readCommands().commands.map((command) => command.command)).toEqual(["ls"]);
  });
});

describe("sending a saved command", () => {
  it.each([
    ["one line", "ls -la", false, false, "paste"],
    ["one line, bracketed", "ls -la", true, false, "paste"],
    ["several lines, bracketed", "cd /tmp\nls", true, false, "paste"],
    ["several lines inserted, not bracketed", "cd /tmp\nls", false, false, "ask"],
    ["several lines run, not bracketed", "cd /tmp\nls", false, true, "paste"],
    ["a tab", "echo\ta", false, false, "paste"],
    ["an escape", "echo \u001b[201~; rm x", true, false, "refuse"],
    ["an escape, run", "echo \u001b[201~; rm x", false, true, "refuse"],
    ["a lone carriage return", "ls\rrm x", true, false, "refuse"],
    ["a C1 control", "ls \u009b", true, false, "refuse"],
    ["a delete", "ls\u007f", true, true, "refuse"],
  ])("plans %s as %s", (_name, text, bracketed, execute, kind) => {
    expect(commandSendPlan(text, bracketed, execute).kind).toBe(kind);
  });

  it("sends only commands in scope, and only while connected", () => {
    localStorage.setItem(
      COMMANDS,
      JSON.stringify({
        version: 1,
        folders: [
          { id: "fa", name: "A", serverFolderId: "folder-a" },
          { id: "fb", name: "B", serverId: "other-server" },
        ],
        commands: [
          { id: "c1", name: "", command: "in folder A", description: "", folderId: "fa" },
          { id: "c2", name: "", command: "bound elsewhere", description: "", folderId: "fb" },
          { id: "c3", name: "", command: "global", description: "", folderId: null },
        ],
      }),
    );
    const scope = { activeServer: () => "server-1", activeServerFolder: () => "folder-a", folders: () => [], servers: () => [] };
    const sessions = { connected: vi.fn(() => true), send: vi.fn() };
    for (const id of ["c1", "c2", "c3", "gone"]) sendSavedCommand(id, true, scope, sessions);
    expect(sessions.send.mock.calls).toEqual([
      ["in folder A", true],
      ["global", true],
    ]);
    sessions.connected.mockReturnValue(false);
    sendSavedCommand("c3", false, scope, sessions);
    expect(sessions.send).toHaveBeenCalledTimes(2);
  });
});
