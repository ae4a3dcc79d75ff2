// The portable server file: the library without ids, folder references,
// authorization references or keys kept in the vault.
import { parseServerLibrary, type ServerLibrary, type ServerRecord } from "../library";

const FILE_LIMIT = 4194304;
const VAULT_KEY = "vault-key:";
const TOP_MEMBERS = ["format", "version", "folders", "servers"];
const ENTRY_MEMBERS = [
  "name",
  "host",
  "port",
  "username",
  "authentication",
  "keyPath",
  "description",
  "workingDirectory",
  "startupCommand",
  "elevateToRoot",
  "sudoUseLoginPassword",
  "wireguardProfileId",
];

const INVALID = "invalid-server-file";

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function onlyMembers(value: Record<string, unknown>, allowed: readonly string[]): boolean {
  return Object.keys(value).every((key) => allowed.includes(key));
}

function byteLength(text: string): number {
  return new TextEncoder().encode(text).length;
}

function readEntry(entry: unknown, folderId: string | null, newId: () => string): ServerRecord {
  if (!isObject(entry) || !onlyMembers(entry, ENTRY_MEMBERS)) throw INVALID;
  if (typeof entry.keyPath === "string" && entry.keyPath.startsWith(VAULT_KEY)) throw INVALID;
  const defaults = { name: "", port: 22, authentication: "password", keyPath: "", description: "" };
  return { ...defaults, ...entry, id: newId(), folderId } as unknown as ServerRecord;
}

function entriesOf(value: unknown): unknown[] {
  if (value === undefined) return [];
  if (!Array.isArray(value)) throw INVALID;
  return value;
}

export function parseServerFile(text: string, newId: () => string = () => crypto.randomUUID()): ServerLibrary {
  if (byteLength(text) > FILE_LIMIT) throw "server-file-too-large";
  let value: unknown;
  try {
    value = JSON.parse(text.startsWith("\uFEFF") ? text.slice(1) : text);
  } catch {
    throw INVALID;
  }
  if (!isObject(value) || !onlyMembers(value, TOP_MEMBERS)) throw INVALID;
  if (value.format !== "kestrovan.servers" || value.version !== 1) throw INVALID;
  const topServers = entriesOf(value.servers);
  const folders = entriesOf(value.folders);
  const library: ServerLibrary = { version: 1, folders: [], servers: [] };
  for (const entry of topServers) library.servers.push(readEntry(entry, null, newId));
  for (const folder of folders) {
    if (!isObject(folder) || !onlyMembers(folder, ["name", "servers"])) throw INVALID;
    const id = newId();
    library.folders.push({ id, name: folder.name as string });
    for (const entry of entriesOf(folder.servers)) library.servers.push(readEntry(entry, id, newId));
  }
  return parseServerLibrary(JSON.stringify(library));
}

function entryOf(server: ServerRecord): Record<string, unknown> {
  const entry: Record<string, unknown> = {};
  if (server.name !== "") entry.name = server.name;
  entry.host = server.host;
  entry.port = server.port;
  entry.username = server.username;
  entry.authentication = server.authentication;
  if (server.wireguardProfileId) entry.wireguardProfileId = server.wireguardProfileId;
  if (server.keyPath !== "" && !server.keyPath.startsWith(VAULT_KEY)) entry.keyPath = server.keyPath;
  if (server.description !== "") entry.description = server.description;
  for (const key of ["workingDirectory", "startupCommand", "elevateToRoot", "sudoUseLoginPassword"] as const) {
    if (server[key] !== undefined) entry[key] = server[key];
  }
  return entry;
}

export function serializeServerFile(library: ServerLibrary): string {
  const valid = parseServerLibrary(JSON.stringify(library));
  const file = {
    format: "kestrovan.servers",
    version: 1,
    servers: valid.servers.filter((server) => server.folderId === null).map(entryOf),
    folders: valid.folders.map((folder) => ({
      name: folder.name,
      servers: valid.servers.filter((server) => server.folderId === folder.id).map(entryOf),
    })),
  };
  const text = `${JSON.stringify(file, null, 2)}\n`;
  if (byteLength(text) > FILE_LIMIT) throw "server-file-too-large";
  return text;
}

export function mergeServerLibraries(
  current: ServerLibrary,
  imported: ServerLibrary,
  mode: "replace" | "append",
): ServerLibrary {
  const merged: ServerLibrary =
    mode === "replace"
      ? imported
      : {
          version: 1,
          folders: [...current.folders, ...imported.folders],
          servers: [...current.servers, ...imported.servers],
        };
  return parseServerLibrary(JSON.stringify(merged));
}

export const exampleServerFile = `${JSON.stringify(
  {
    format: "kestrovan.servers",
    version: 1,
    servers: [{ host: "server.example.com", username: "deploy" }],
    folders: [
      {
        name: "Development",
        servers: [
          {
            name: "App server",
            host: "app.example.com",
            port: 2222,
            username: "deploy",
            authentication: "key",
            workingDirectory: "/srv/app",
          },
        ],
      },
    ],
  },
  null,
  2,
)}\n`;
