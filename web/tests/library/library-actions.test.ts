import { describe, expect, it } from "vitest";
import {
  addCommandForServer,
  applyAuthorizationAction,
  applyCommandAction,
  applyServerAction,
  parseAuthorizationLibrary,
  parseCommandLibrary,
  parseServerLibrary,
  updateCommandIfUnchanged,
  type LibraryAction,
} from "../../src/library";
import {
  UUID_A,
  UUID_B,
  UUID_C,
  authorization,
  authorizationLibrary,
  command,
  commandLibrary,
  server,
  serverLibrary,
} from "../helpers/library-samples";

function failure(run: () => unknown): unknown {
  try {
    run();
  } catch (error) {
    return error;
  }
  return "passed";
}

const action = (value: Record<string, unknown>) => value as unknown as LibraryAction;
const ids = (list: Array<{ id: string }>) => list.map((entry) => entry.id);

function commands() {
  return parseCommandLibrary(
    commandLibrary(
      [
        command({ id: "a", folderId: "f1" }),
        command({ id: "b", folderId: "f1" }),
        command({ id: "c", folderId: "f2" }),
        command({ id: "d", folderId: null }),
      ],
      [
        { id: "f1", name: "One" },
        { id: "f2", name: "Two", serverId: "s1" },
        { id: "f3", name: "Three" },
      ],
    ),
  );
}

describe("applying actions leaves the library handed in alone", () => {
  it("on success and on failure", () => {
    const library = commands();
    const before = JSON.stringify(library);
    applyCommandAction(library, action({ type: "delete-folder", id: "f1" }));
    expect(failure(() => applyCommandAction(library, action({ type: "move-command", id: "zz", folderId: null })))).toBe(
      "missing-item",
    );
    expect(JSON.stringify(library)).toBe(before);
  });
});

describe("saves", () => {
  const folder = { id: "f1", name: "X" };
  it.each([
    ["a server folder created with an existing id", "server", "save-folder", true, folder, "missing-item"],
    ["a command folder created with an existing id", "command", "save-folder", true, folder, "invalid-library"],
    ["a server created with an existing id", "server", "save-server", true, server(), "missing-item"],
    ["a command created with an existing id", "command", "save-command", true, command({ id: "a" }), "invalid-library"],
    ["a command replaced that is not there", "command", "save-command", false, command({ id: "zz" }), "missing-item"],
    ["a command saved into a missing folder", "command", "save-command", true, command({ id: "n", folderId: "gone" }), "missing-item"],
    ["a server saved into a missing folder", "server", "save-server", false, server({ folderId: "gone" }), "invalid-library"],
    ["a server replaced that is not there", "server", "save-server", false, server({ id: "zz" }), "missing-item"],
  ])("refuses %s", (_name, kind, type, create, item, expected) => {
    const change = action({ type, create, item });
    const servers = () => parseServerLibrary(serverLibrary([server()], [{ id: "f1", name: "F" }]));
    const run = kind === "server" ? () => applyServerAction(servers(), change) : () => applyCommandAction(commands(), change);
    expect(failure(run)).toBe(expected);
  });

  it("appends a new record and replaces one in place", () => {
    let library = applyCommandAction(commands(), action({ type: "save-command", create: true, item: command({ id: "e" }) }));
    expect(ids(library.commands)).toEqual(["a", "b", "c", "d", "e"]);
    const renamed = command({ id: "b", name: "B2", folderId: "f1" });
    library = applyCommandAction(library, action({ type: "save-command", create: false, item: renamed }));
    expect(ids(library.commands)).toEqual(["a", "b", "c", "d", "e"]);
    expect(library.commands[1].name).toBe("B2");
  });
});

describe("deletes and moves", () => {
  it("deletes a folder with its commands; the others keep their order", () => {
    const library = applyCommandAction(commands(), action({ type: "delete-folder", id: "f1" }));
    expect(ids(library.folders)).toEqual(["f2", "f3"]);
    expect(ids(library.commands)).toEqual(["c", "d"]);
  });

  it("succeeds when deleting what is not there", () => {
    expect(ids(applyCommandAction(commands(), action({ type: "delete-command", id: "zz" })).commands)).toHaveLength(4);
  });

  it.each([
    ["onto itself with another folder", { id: "a", folderId: "f2", beforeId: "a" }, ["a", "b", "c", "d"], "f1"],
    ["before a command of the target folder", { id: "c", folderId: "f1", beforeId: "b" }, ["a", "c", "b", "d"], "f1"],
    ["to the end of no folder", { id: "a", folderId: null, beforeId: "" }, ["b", "c", "d", "a"], null],
    ["the last one down, without beforeId", { id: "d", folderId: null }, ["a", "b", "c", "d"], null],
  ])("moves a command %s", (_name, move, order, folderOfMoved) => {
    const library = applyCommandAction(commands(), action({ type: "move-command", ...move }));
    expect(ids(library.commands)).toEqual(order);
    expect(library.commands.find((entry) => entry.id === move.id)?.folderId).toBe(folderOfMoved);
  });

  it.each([
    ["beforeId of another folder", { id: "a", folderId: "f1", beforeId: "c" }],
    ["a target folder that does not exist", { id: "a", folderId: "gone" }],
    ["an item that does not exist", { id: "zz", folderId: null }],
  ])("refuses a move with %s", (_name, move) => {
    expect(failure(() => applyCommandAction(commands(), action({ type: "move-command", ...move })))).toBe("missing-item");
  });

  it.each([
    ["before the next folder, unchanged", { id: "f1", beforeId: "f2" }, ["f1", "f2", "f3"]],
    ["to the end", { id: "f1", beforeId: null }, ["f2", "f3", "f1"]],
    ["before the first", { id: "f3", beforeId: "f1" }, ["f3", "f1", "f2"]],
  ])("moves a folder %s", (_name, move, order) => {
    expect(ids(applyCommandAction(commands(), action({ type: "move-folder", ...move })).folders)).toEqual(order);
  });

  it("refuses a folder move before a folder that does not exist", () => {
    expect(failure(() => applyCommandAction(commands(), action({ type: "move-folder", id: "f1", beforeId: "a" })))).toBe("missing-item");
  });

  it("moves a server into a folder; a missing folder fails validation", () => {
    const library = parseServerLibrary(serverLibrary([server({ id: "s1" }), server({ id: "s2" })], [{ id: "f1", name: "F" }]));
    const moved = applyServerAction(library, action({ type: "move-server", id: "s2", folderId: "f1" }));
    expect(moved.servers.map((entry) => [entry.id, entry.folderId])).toEqual([["s1", null], ["s2", "f1"]]);
    expect(failure(() => applyServerAction(library, action({ type: "move-server", id: "s2", folderId: "gone" })))).toBe(
      "invalid-library",
    );
  });

  it("leaves a library unchanged for an unknown action, validated again", () => {
    const library = commands();
    expect(applyCommandAction(library, action({ type: "rename-everything" }))).toEqual(library);
  });
});

describe("authorization library through the command vocabulary", () => {
  const library = () =>
    parseAuthorizationLibrary(
      authorizationLibrary(
        [
          authorization({ id: UUID_A, folderId: "keys", authentication: "key", keyPath: "vault-key:x/id_ed25519" }),
          authorization({ id: UUID_B, folderId: null, name: "Second" }),
          authorization({ id: UUID_C, folderId: "keys", name: "Third" }),
        ],
        [{ id: "keys", name: "Keys" }],
      ),
    );

  it("deleting a folder removes the authorizations inside it; the rest keep their fields", () => {
    const result = applyAuthorizationAction(library(), action({ type: "delete-folder", id: "keys" }));
    expect(result.folders).toEqual([]);
    expect(result.authorizations).toEqual([library().authorizations[1]]);
  });

  it("moves and reorders authorizations", () => {
    const result = applyAuthorizationAction(library(), action({ type: "move-command", id: UUID_B, folderId: "keys", beforeId: UUID_A }));
    expect(ids(result.authorizations)).toEqual([UUID_B, UUID_A, UUID_C]);
    expect(result.authorizations[0]).toEqual({ ...library().authorizations[1], folderId: "keys" });
  });

  it("saves authorizations by their own rules", () => {
    const current = library();
    const renamed = { ...current.authorizations[1], name: "Renamed" };
    const result = applyAuthorizationAction(current, action({ type: "save-authorization", create: false, item: renamed }));
    expect(result.authorizations[1].name).toBe("Renamed");
    expect(failure(() => applyAuthorizationAction(current, action({ type: "save-authorization", create: true, item: renamed })))).toBe(
      "missing-item",
    );
  });
});

describe("agent command changes", () => {
  const expected = {
    id: "c",
    name: "List",
    command: "ls -la",
    description: "",
    folderId: "f2",
    serverId: "s1",
    serverFolderId: null,
  };

  it("updates a command the agent saw unchanged", () => {
    const result = updateCommandIfUnchanged(commands(), expected, "New", "ls", "short");
    expect(result.commands[2]).toEqual({ id: "c", name: "New", command: "ls", description: "short", folderId: "f2" });
  });

  it.each([
    ["its text changed", (library: ReturnType<typeof commands>) => void (library.commands[2].command = "pwd")],
    ["its folder was bound to another server", (library: ReturnType<typeof commands>) => void (library.folders[1].serverId = "s9")],
    ["it was deleted", (library: ReturnType<typeof commands>) => void library.commands.splice(2, 1)],
  ])("refuses when %s", (_name, change) => {
    const library = commands();
    change(library);
    expect(failure(() => updateCommandIfUnchanged(library, expected, "New", "ls", ""))).toBe("codex-command-conflict");
  });

  it("adds commands for one server into one folder", () => {
    const first = addCommandForServer(parseCommandLibrary(null), "Up", "uptime", { id: "s1", name: "Web" });
    const second = addCommandForServer(first.library, "Df", "df -h", { id: "s1", name: "Web" });
    expect(second.library.folders).toEqual([{ id: expect.any(String), name: "Web", serverId: "s1" }]);
    expect(second.library.commands.map((entry) => [entry.id, entry.folderId])).toEqual([
      [first.id, second.library.folders[0].id],
      [second.id, second.library.folders[0].id],
    ]);
    const loose = addCommandForServer(second.library, "", "whoami", null);
    expect(loose.library.commands[2]).toEqual({ id: loose.id, name: "", command: "whoami", description: "", folderId: null });
  });
});
