// Small operations on records that the sidebars, editors and tabs share.
import { CONNECTION_FIELDS, type CommandFolder, type CommandLibrary, type CommandRecord, type ConnectionSettings, type ServerRecord } from "./records";
import { validateConnection } from "./validation";

export function serverDisplayName(server: Pick<ServerRecord, "name" | "host">): string {
  return server.name.trim() || server.host;
}

export function serverAddress(server: Pick<ServerRecord, "username" | "host" | "port">): string {
  return `${server.username}@${server.host}:${server.port}`;
}

export function commandDisplayName(command: Pick<CommandRecord, "name" | "command">): string {
  return command.name.trim() || command.command;
}

// The connection fields of a record (a saved server, say), and nothing else of it: a tab
// and a moving tab carry these, and the back end refuses any other key.
export function connectionOf(record: ConnectionSettings): ConnectionSettings {
  const picked: Record<string, unknown> = {};
  for (const field of CONNECTION_FIELDS) {
    if (record[field] !== undefined) picked[field] = record[field];
  }
  return picked as unknown as ConnectionSettings;
}

// The name is not part of a connection.
export function sameConnection(a: ConnectionSettings, b: ConnectionSettings): boolean {
  const text = (value: string | undefined): string => value ?? "";
  const flag = (value: boolean | undefined): boolean => value ?? false;
  return (
    text(a.authorizationId) === text(b.authorizationId) &&
    text(a.wireguardProfileId) === text(b.wireguardProfileId) &&
    text(a.workingDirectory) === text(b.workingDirectory) &&
    text(a.startupCommand) === text(b.startupCommand) &&
    a.host === b.host &&
    a.port === b.port &&
    a.username === b.username &&
    a.authentication === b.authentication &&
    a.keyPath === b.keyPath &&
    flag(a.elevateToRoot) === flag(b.elevateToRoot) &&
    flag(a.sudoUseLoginPassword) === flag(b.sudoUseLoginPassword)
  );
}

// The form in which an editor page holds unsaved connection fields.
export function connectionFormValues(settings: unknown): Record<string, string> {
  const valid = validateConnection(settings);
  const values: Record<string, string> = {
    name: valid.name,
    host: valid.host,
    port: String(valid.port),
    username: valid.username,
    authentication: valid.authentication,
    keyPath: valid.keyPath,
  };
  if (valid.workingDirectory !== undefined) values.workingDirectory = valid.workingDirectory;
  if (valid.startupCommand !== undefined) values.startupCommand = valid.startupCommand;
  values.elevateToRoot = String(valid.elevateToRoot === true);
  values.sudoUseLoginPassword = String(valid.sudoUseLoginPassword === true);
  if (valid.wireguardProfileId !== undefined) values.wireguardProfileId = valid.wireguardProfileId;
  if (valid.authorizationId !== undefined) values.authorizationId = valid.authorizationId;
  return values;
}

export function folderInScope(
  folder: Pick<CommandFolder, "serverId" | "serverFolderId">,
  activeServerId: string | null | undefined,
  activeServerFolderId: string | null | undefined,
): boolean {
  if (folder.serverId !== undefined) return folder.serverId === activeServerId;
  if (folder.serverFolderId !== undefined) {
    return activeServerId != null && activeServerFolderId != null && folder.serverFolderId === activeServerFolderId;
  }
  return true;
}

export function commandInScope(
  library: CommandLibrary,
  command: Pick<CommandRecord, "folderId">,
  activeServerId: string | null | undefined,
  activeServerFolderId: string | null | undefined,
): boolean {
  if (command.folderId === null) return true;
  const folder = library.folders.find((candidate) => candidate.id === command.folderId);
  return folder !== undefined && folderInScope(folder, activeServerId, activeServerFolderId);
}
