import { describe, expect, it } from "vitest";
import {
  commandDisplayName,
  commandInScope,
  connectionFormValues,
  folderInScope,
  parseAuthorizationLibrary,
  parseCommandLibrary,
  parseServerLibrary,
  parseTerminalPreferences,
  sameConnection,
  serverAddress,
  serverDisplayName,
  validateConnection,
  type ConnectionSettings,
} from "../../src/library";
import {
  UUID_A,
  UUID_B,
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

describe("server library", () => {
  it("reads an absent key as the empty library", () => {
    expect(parseServerLibrary(null)).toEqual({ version: 1, folders: [], servers: [] });
  });

  it("returns the parsed value as it is", () => {
    const text = serverLibrary([server({ folderId: "f1", elevateToRoot: true })], [{ id: "f1", name: "Prod" }]);
    expect(parseServerLibrary(text)).toEqual(JSON.parse(text));
  });

  it.each([
    ["an empty name", { name: "" }, "passed"],
    ["a host of 253 characters", { host: "h".repeat(253) }, "passed"],
    ["a host of 254 characters", { host: "h".repeat(254) }, "invalid-library"],
    ["a host with an at sign", { host: "me@example.test" }, "invalid-library"],
    ["a host with a space", { host: "example .test" }, "invalid-library"],
    ["a host with a slash", { host: "example.test/x" }, "invalid-library"],
    ["a host with a backslash", { host: "example\\test" }, "invalid-library"],
    ["a port as text", { port: "22" }, "invalid-library"],
    ["port 0", { port: 0 }, "invalid-library"],
    ["port 65536", { port: 65536 }, "invalid-library"],
    ["a fractional port", { port: 22.5 }, "invalid-library"],
    ["a blank user name", { username: "  " }, "invalid-library"],
    ["a name with a control character", { name: "a\u0007b" }, "invalid-library"],
    ["another authentication", { authentication: "agent" }, "invalid-library"],
    ["sudo with the login password and a key", { authentication: "key", sudoUseLoginPassword: true }, "invalid-library"],
    ["sudo with the login password", { sudoUseLoginPassword: true }, "passed"],
    ["a start-up command with TAB and LF", { startupCommand: "cd /srv\n\tls" }, "passed"],
    ["a start-up command with CR", { startupCommand: "ls\r" }, "invalid-library"],
    ["a working directory with LF", { workingDirectory: "/srv\n" }, "invalid-library"],
    ["a WireGuard profile id that is no UUID", { wireguardProfileId: "wg0" }, "invalid-library"],
    ["an upper-case authorization UUID", { authorizationId: UUID_A.toUpperCase() }, "passed"],
    ["an unknown member", { color: "red" }, "invalid-library"],
    ["a folder that does not exist", { folderId: "nowhere" }, "invalid-library"],
    ["a key path with NUL", { keyPath: "a\u0000b" }, "invalid-library"],
    ["a description of 2001 characters", { description: "d".repeat(2001) }, "invalid-library"],
  ])("%s", (_name, overrides, expected) => {
    expect(failure(() => parseServerLibrary(serverLibrary([server(overrides)])))).toBe(expected);
  });

  it("needs the nine required members", () => {
    const { description: _description, ...incomplete } = server();
    expect(failure(() => parseServerLibrary(serverLibrary([incomplete])))).toBe("invalid-library");
  });

  it.each([
    ["an extra top-level member", JSON.stringify({ version: 1, folders: [], servers: [], more: 1 })],
    ["version 2", JSON.stringify({ version: 2, folders: [], servers: [] })],
    ["version as text", JSON.stringify({ version: "1", folders: [], servers: [] })],
    ["a folder id equal to a server id", serverLibrary([server({ id: "x" })], [{ id: "x", name: "X" }])],
    ["two servers with one id", serverLibrary([server(), server()])],
    ["a blank folder name", serverLibrary([], [{ id: "f", name: " " }])],
    ["a folder with another member", serverLibrary([], [{ id: "f", name: "F", open: true }])],
    ["an array", "[]"],
  ])("fails with %s", (_name, text) => {
    expect(failure(() => parseServerLibrary(text))).toBe("invalid-library");
  });

  it("lets the JSON reader's own error through", () => {
    expect(failure(() => parseServerLibrary("{"))).toBeInstanceOf(SyntaxError);
  });
});

describe("command library", () => {
  it.each([
    ["an empty name", command({ name: "" }), "passed"],
    ["white space as command", command({ command: " \t" }), "invalid-library"],
    ["a command of 65537 characters", command({ command: "x".repeat(65537) }), "invalid-library"],
    ["an extra member", command({ pinned: true }), "passed"],
  ])("a command with %s", (_name, item, expected) => {
    expect(failure(() => parseCommandLibrary(commandLibrary([item])))).toBe(expected);
  });

  it.each([
    ["bound to a server", { id: "f", name: "F", serverId: "s1" }, "passed"],
    ["bound to both", { id: "f", name: "F", serverId: "s1", serverFolderId: "g" }, "invalid-library"],
    ["with a blank binding", { id: "f", name: "F", serverFolderId: " " }, "invalid-library"],
    ["without a name", { id: "f", name: "" }, "invalid-library"],
  ])("a folder %s", (_name, folder, expected) => {
    expect(failure(() => parseCommandLibrary(commandLibrary([], [folder])))).toBe(expected);
  });

  it("tolerates extra top-level members on reading", () => {
    const text = JSON.stringify({ version: 1, folders: [], commands: [], note: "kept" });
    expect(parseCommandLibrary(text).note).toBe("kept");
  });

  it("refuses a folder id equal to a command id", () => {
    const text = commandLibrary([command({ id: "x" })], [{ id: "x", name: "X" }]);
    expect(failure(() => parseCommandLibrary(text))).toBe("invalid-library");
  });
});

describe("authorization library", () => {
  it.each([
    ["a key with an empty key path", { authentication: "key", keyPath: "" }, "invalid-library"],
    ["a password with an empty key path", { authentication: "password", keyPath: "" }, "passed"],
    ["an id that is no UUID", { id: "a1" }, "invalid-library"],
    ["a blank name", { name: " " }, "invalid-library"],
    ["a key path with a control character", { authentication: "key", keyPath: "vault-key:\u0001" }, "invalid-library"],
  ])("%s", (_name, overrides, expected) => {
    expect(failure(() => parseAuthorizationLibrary(authorizationLibrary([authorization(overrides)])))).toBe(expected);
  });

  it("refuses a folder id equal to an authorization id", () => {
    const text = authorizationLibrary([authorization({ id: UUID_B })], [{ id: UUID_B, name: "Keys" }]);
    expect(failure(() => parseAuthorizationLibrary(text))).toBe("invalid-library");
  });
});

describe("terminal preferences", () => {
  it("reads absent preferences as Source Code Pro at 14, as a new record", () => {
    const first = parseTerminalPreferences(null);
    first.fontSize = 20;
    expect(parseTerminalPreferences(null)).toEqual({ font: "source-code-pro", fontSize: 14 });
  });

  it.each([
    ['{"font":"system","fontSize":14,"theme":"dark"}'],
    ['{"font":"system","fontSize":14.5}'],
    ['{"font":"system","fontSize":7}'],
    ['{"font":"system","fontSize":41}'],
    ['{"font":"comic","fontSize":14}'],
    ["null"],
    ["[]"],
    ["12"],
  ])("refuses %s", (text) => {
    expect(failure(() => parseTerminalPreferences(text))).toBe("terminal-preferences");
  });
});

describe("connection settings and record operations", () => {
  const settings = (overrides: Record<string, unknown> = {}): ConnectionSettings =>
    ({ name: "", host: "h", port: 22, username: "u", authentication: "password", keyPath: "", ...overrides }) as ConnectionSettings;

  it("validates a shallow copy and refuses keys outside the twelve", () => {
    const value = settings({ elevateToRoot: true });
    const copy = validateConnection(value);
    expect(copy).toEqual(value);
    expect(copy).not.toBe(value);
    expect(failure(() => validateConnection({ ...value, id: "s1" }))).toBe("invalid-connection");
    expect(failure(() => validateConnection({ ...value, port: 0 }))).toBe("invalid-connection");
  });

  it("names servers and commands", () => {
    expect(serverDisplayName({ name: "   ", host: "example.test" })).toBe("example.test");
    expect(serverDisplayName({ name: " Web ", host: "example.test" })).toBe("Web");
    expect(serverAddress({ username: "root", host: "example.test", port: 2222 })).toBe("root@example.test:2222");
    expect(commandDisplayName({ name: "", command: "uptime" })).toBe("uptime");
  });

  it("compares connections with absent values as empty or false", () => {
    expect(sameConnection(settings({ name: "A" }), settings({ name: "B", startupCommand: "", elevateToRoot: false }))).toBe(true);
    expect(sameConnection(settings(), settings({ port: 2222 }))).toBe(false);
    expect(sameConnection(settings(), settings({ sudoUseLoginPassword: true }))).toBe(false);
  });

  it("gives the editor's form values", () => {
    expect(connectionFormValues(settings({ port: 2200, workingDirectory: "/srv" }))).toEqual({
      name: "",
      host: "h",
      port: "2200",
      username: "u",
      authentication: "password",
      keyPath: "",
      workingDirectory: "/srv",
      elevateToRoot: "false",
      sudoUseLoginPassword: "false",
    });
    expect(failure(() => connectionFormValues({}))).toBe("invalid-connection");
  });

  it("scopes folders and commands to the active server", () => {
    const library = parseCommandLibrary(
      commandLibrary(
        [command({ id: "c1", folderId: "bound" }), command({ id: "c2", folderId: "group" }), command({ id: "c3" })],
        [
          { id: "bound", name: "B", serverId: "s1" },
          { id: "group", name: "G", serverFolderId: "f1" },
        ],
      ),
    );
    const [c1, c2, c3] = library.commands;
    expect(commandInScope(library, c1, "s1", null)).toBe(true);
    expect(commandInScope(library, c1, "s2", null)).toBe(false);
    expect(commandInScope(library, c2, "s2", "f1")).toBe(true);
    expect(commandInScope(library, c2, null, "f1")).toBe(false);
    expect(commandInScope(library, c3, null, null)).toBe(true);
    expect(commandInScope(library, { folderId: "gone" }, "s1", null)).toBe(false);
    expect(folderInScope({}, null, null)).toBe(true);
  });
});
