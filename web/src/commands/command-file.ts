// The portable command file: folders with their server bindings and commands,
// without ids. Import gives every command and folder a fresh id.
import { parseCommandLibrary, type CommandFolder, type CommandLibrary, type CommandRecord } from "../library";
import { isObject, listOf, onlyMembers, readPortableFile, writePortableFile, type PortableFormat } from "../library/core/portable-file";
import { REJECTIONS, refuse } from "../platform/commands";

const INVALID = REJECTIONS.invalidCommandFile;
const FILE: PortableFormat = {
  format: "kestrovan.commands",
  members: ["format", "version", "folders", "commands"],
  invalid: INVALID,
  tooLarge: REJECTIONS.commandFileTooLarge,
};
const ENTRY_MEMBERS = ["command", "name", "description"];
const FOLDER_MEMBERS = ["name", "commands", "serverId", "serverFolderId"];





function readEntry(entry: unknown, folderId: string | null, newId: () => string): CommandRecord {
  const fields = typeof entry === "string" ? { command: entry } : entry;
  if (!isObject(fields) || !onlyMembers(fields, ENTRY_MEMBERS)) refuse(INVALID);
  if (!("command" in fields)) refuse(INVALID);
  return {
    id: newId(),
    folderId,
    command: fields.command as string,
    name: (fields.name ?? "") as string,
    description: (fields.description ?? "") as string,
  };
}

export function parseCommandFile(text: string, newId: () => string = () => crypto.randomUUID()): CommandLibrary {
  const value = readPortableFile(text, FILE);
  const top = listOf(value.commands, INVALID);
  const folders = listOf(value.folders, INVALID);
  const library: CommandLibrary = { version: 1, folders: [], commands: [] };
  for (const entry of top) library.commands.push(readEntry(entry, null, newId));
  for (const folder of folders) {
    if (!isObject(folder) || !onlyMembers(folder, FOLDER_MEMBERS)) refuse(INVALID);
    const id = newId();
    const record: CommandFolder = { id, name: folder.name as string };
    if ("serverId" in folder) record.serverId = folder.serverId as string;
    if ("serverFolderId" in folder) record.serverFolderId = folder.serverFolderId as string;
    library.folders.push(record);
    for (const entry of listOf(folder.commands, INVALID)) library.commands.push(readEntry(entry, id, newId));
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
  return writePortableFile(file, FILE);
}

export { mergeCommandLibraries } from "../library/core/merge";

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
