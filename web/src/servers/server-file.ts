// The portable server file: the library without ids, folder references,
// authorization references or keys kept in the vault.
import { parseServerLibrary, type ServerLibrary, type ServerRecord } from "../library";
import { isObject, listOf, onlyMembers, readPortableFile, writePortableFile, type PortableFormat } from "../library/core/portable-file";
import { REJECTIONS, refuse } from "../platform/commands";

const VAULT_KEY = "vault-key:";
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

const INVALID = REJECTIONS.invalidServerFile;
const FILE: PortableFormat = {
  format: "kestrovan.servers",
  members: ["format", "version", "folders", "servers"],
  invalid: INVALID,
  tooLarge: REJECTIONS.serverFileTooLarge,
};




function readEntry(entry: unknown, folderId: string | null, newId: () => string): ServerRecord {
  if (!isObject(entry) || !onlyMembers(entry, ENTRY_MEMBERS)) refuse(INVALID);
  if (typeof entry.keyPath === "string" && entry.keyPath.startsWith(VAULT_KEY)) refuse(INVALID);
  const defaults = { name: "", port: 22, authentication: "password", keyPath: "", description: "" };
  return { ...defaults, ...entry, id: newId(), folderId } as unknown as ServerRecord;
}


export function parseServerFile(text: string, newId: () => string = () => crypto.randomUUID()): ServerLibrary {
  const value = readPortableFile(text, FILE);
  const topServers = listOf(value.servers, INVALID);
  const folders = listOf(value.folders, INVALID);
  const library: ServerLibrary = { version: 1, folders: [], servers: [] };
  for (const entry of topServers) library.servers.push(readEntry(entry, null, newId));
  for (const folder of folders) {
    if (!isObject(folder) || !onlyMembers(folder, ["name", "servers"])) refuse(INVALID);
    const id = newId();
    library.folders.push({ id, name: folder.name as string });
    for (const entry of listOf(folder.servers, INVALID)) library.servers.push(readEntry(entry, id, newId));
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
  return writePortableFile(file, FILE);
}

export { mergeServerLibraries } from "../library/core/merge";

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
