import { describe, expect, it } from "vitest";
import { exampleServerFile, mergeServerLibraries, parseServerFile, serializeServerFile } from "../../src/servers/server-file";
import { server } from "../helpers/library-samples";

function counter(): () => string {
  let next = 0;
  return () => `id-${++next}`;
}

const file = (body: Record<string, unknown>): string => JSON.stringify({ format: "kestrovan.servers", version: 1, ...body });

describe("server file", () => {
  it("reads an entry with only host and username as a password server on port 22", () => {
    const library = parseServerFile(`\uFEFF${file({ servers: [{ host: "a.example.com", username: "u" }] })}`, counter());
    expect(library.servers).toEqual([
      { id: "id-1", name: "", host: "a.example.com", port: 22, username: "u", authentication: "password", keyPath: "", description: "", folderId: null },
    ]);
  });

  it("gives folders of the same name separate fresh ids", () => {
    const library = parseServerFile(
      file({ folders: [{ name: "Dev", servers: [{ host: "a.example.com", username: "u" }] }, { name: "Dev" }] }),
      counter(),
    );
    expect(library.folders).toEqual([
      { id: "id-1", name: "Dev" },
      { id: "id-3", name: "Dev" },
    ]);
    expect(library.servers[0].folderId).toBe("id-1");
  });

  it.each([
    ["a key kept in the vault", file({ servers: [{ host: "h.example.com", username: "u", keyPath: "vault-key:x/id" }] })],
    ["an id member", file({ servers: [{ id: "x", host: "h.example.com", username: "u" }] })],
    ["an authorization reference", file({ servers: [{ authorizationId: "x", host: "h.example.com", username: "u" }] })],
    ["another format", JSON.stringify({ format: "other", version: 1 })],
    ["another version", JSON.stringify({ format: "kestrovan.servers", version: 2 })],
    ["an unknown top member", file({ extra: true })],
    ["a folder with an unknown member", file({ folders: [{ name: "a", id: "x" }] })],
    ["text that is not JSON", "{"],
    ["a list", "[]"],
  ])("refuses a file with %s", (_name, text) => {
    expect(() => parseServerFile(text)).toThrow();
    try {
      parseServerFile(text);
    } catch (error) {
      expect(error).toBe("invalid-server-file");
    }
  });

  it("refuses an entry without username as an invalid library", () => {
    expect(() => parseServerFile(file({ servers: [{ host: "h.example.com" }] }))).toThrow();
  });

  it("refuses a file over the size limit", () => {
    let error: unknown;
    try {
      parseServerFile(" ".repeat(4194305));
    } catch (caught) {
      error = caught;
    }
    expect(error).toBe("server-file-too-large");
  });

  it("exports without ids, references or vault keys, and imports the result back", () => {
    const library = {
      version: 1 as const,
      folders: [{ id: "f1", name: "Prod" }],
      servers: [
        server({ id: "s1", authentication: "key", keyPath: "vault-key:0f8fad5b-d9cb-469f-a165-70867728950e/id_ed25519" }),
        server({ id: "s2", folderId: "f1", elevateToRoot: false, workingDirectory: "" }),
      ],
    };
    const text = serializeServerFile(library as never);
    expect(text.endsWith("}\n")).toBe(true);
    const parsed = JSON.parse(text);
    expect(parsed.servers).toEqual([{ name: "Web", host: "example.test", port: 22, username: "deploy", authentication: "key" }]);
    expect(parsed.folders).toEqual([
      {
        name: "Prod",
        servers: [{ name: "Web", host: "example.test", port: 22, username: "deploy", authentication: "password", workingDirectory: "", elevateToRoot: false }],
      },
    ]);
    const back = parseServerFile(text, counter());
    expect(back.servers[0]).toMatchObject({ authentication: "key", keyPath: "" });
  });

  it("offers an example that imports", () => {
    const library = parseServerFile(exampleServerFile, counter());
    expect(library.folders.map((folder) => folder.name)).toEqual(["Development"]);
    expect(library.servers).toHaveLength(2);
  });

  it("appends imported servers and folders after the current ones", () => {
    const current = { version: 1 as const, folders: [{ id: "f1", name: "A" }], servers: [server({ id: "s1" })] };
    const imported = { version: 1 as const, folders: [{ id: "f2", name: "A" }], servers: [server({ id: "s2" })] };
    const merged = mergeServerLibraries(current as never, imported as never, "append");
    expect(merged.folders.map((folder) => folder.id)).toEqual(["f1", "f2"]);
    expect(merged.servers.map((entry) => entry.id)).toEqual(["s1", "s2"]);
    expect(mergeServerLibraries(current as never, imported as never, "replace").servers.map((entry) => entry.id)).toEqual(["s2"]);
  });
});
