// The portable command file: folders with their server bindings and commands,
// without ids. Import gives every command and folder a fresh id.
import { parseCommandLibrary, type CommandFolder, type CommandLibrary, type CommandRecord } from "../library";

const FILE_LIMIT = 4194304;
const INVALID = "invalid-command-file";
const TOO_LARGE = "command-file-too-large";
const TOP_MEMBERS = ["format", "version", "folders", "commands"];
const ENTRY_MEMBERS = ["command", "name", "description"];
const FOLDER_MEMBERS = ["name", "commands", "serverId", "serverFolderId"];

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function onlyMembers(value: Record<string, unknown>, allowed: readonly string[]): boolean {
  return Object.keys(value).every((key) => allowed.includes(key));
}

function byteLength(text: string): number {
  return new TextEncoder().encode(text).length;
}

function listOf(value: unknown): unknown[] {
  if (value === undefined) return [];
  if (!Array.isArray(value)) throw INVALID;
  return value;
}

function readEntry(entry: unknown, folderId: string | null, newId: () => string): CommandRecord {
  const fields = typeof entry === "string" ? { command: entry } : entry;
  if (!isObject(fields) || !onlyMembers(fields, ENTRY_MEMBERS)) throw INVALID;
  if (!("command" in fields)) throw INVALID;
  return {
    id: newId(),
    folderId,
    command: fields.command as string,
    name: (fields.name ?? "") as string,
    description: (fields.description ?? "") as string,
  };
}

export function parseCommandFile(text: string, newId: () => string = () => crypto.randomUUID()): CommandLibrary {
  if (byteLength(text) > FILE_LIMIT) throw TOO_LARGE;
  let value: unknown;
  try {
    value = JSON.parse(text.startsWith("\uFEFF") ? text.slice(1) : text);
  } catch {
    throw INVALID;
  }
  if (!isObject(value) || !onlyMembers(value, TOP_MEMBERS)) throw INVALID;
  if (value.format !== "kestrovan.commands" || value.version !== 1) throw INVALID;
  const top = listOf(value.commands);
  const folders = listOf(value.folders);
  const library: CommandLibrary = { version: 1, folders: [], commands: [] };
  for (const entry of top) library.commands.push(readEntry(entry, null, newId));
  for (const folder of folders) {
    if (!isObject(folder) || !onlyMembers(folder, FOLDER_MEMBERS)) throw INVALID;
    const id = newId();
    const record: CommandFolder = { id, name: folder.name as string };
    if ("serverId" in folder) record.serverId = folder.serverId as string;
    if ("serverFolderId" in folder) record.serverFolderId = folder.serverFolderId as string;
    library.folders.push(record);
    for (const entry of listOf(folder.commands)) library.commands.push(readEntry(entry, id, newId));
  }
  return parseCommandLibrary(JSON.stringify(library));
}

function entryOf(command: CommandRecord): Record<string, string> {
  const entry: Record<string, string> = {};
  if (command.name !== "") entry.name = command.name;
  entry.command = command.command;
  if (command.description !== "") entry.description = command.description;
  return entry;
}

export function serializeCommandFile(library: CommandLibrary): string {
  const valid = parseCommandLibrary(JSON.stringify(library));
  const entriesIn = (folderId: string | null) =>
    valid.commands.filter((command) => command.folderId === folderId).map(entryOf);
  const file = {
    format: "kestrovan.commands",
    version: 1,
    commands: entriesIn(null),
    folders: valid.folders.map((folder) => ({
      name: folder.name,
      ...(folder.serverId ? { serverId: folder.serverId } : {}),
      ...(folder.serverFolderId ? { serverFolderId: folder.serverFolderId } : {}),
      commands: entriesIn(folder.id),
    })),
  };
  const text = `${JSON.stringify(file, null, 2)}\n`;
  if (byteLength(text) > FILE_LIMIT) throw TOO_LARGE;
  return text;
}

export function mergeCommandLibraries(
  current: CommandLibrary,
  imported: CommandLibrary,
  mode: "replace" | "append",
): CommandLibrary {
  if (mode === "replace") return parseCommandLibrary(JSON.stringify(imported));
  return parseCommandLibrary(
    JSON.stringify({
      version: 1,
      folders: [...current.folders, ...imported.folders],
      commands: [...current.commands, ...imported.commands],
    }),
  );
}

// Written as an export is: the short text form only for the top-level entry.
export const exampleCommandFile = `${JSON.stringify(
  {
    format: "kestrovan.commands",
    version: 1,
    commands: ["whoami"],
    folders: [
      {
        name: "Diagnostics",
        commands: [
          { name: "Disk space", command: "df -h" },
          { command: "uptime", description: "Show uptime and load averages" },
        ],
      },
    ],
  },
  null,
  2,
)}\n`;
