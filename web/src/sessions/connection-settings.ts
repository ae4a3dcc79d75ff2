// The connection settings a terminal tab connects with, and the small record
// operations the tabs and sessions share. The library module keeps the full
// validators; this is the subset the terminal side needs on its own.

export type Authentication = "password" | "key";

export interface ConnectionSettings {
  name: string;
  host: string;
  port: number;
  username: string;
  authentication: Authentication;
  keyPath: string;
  workingDirectory?: string;
  startupCommand?: string;
  elevateToRoot?: boolean;
  sudoUseLoginPassword?: boolean;
  wireguardProfileId?: string;
  authorizationId?: string;
}

// A saved server: connection settings plus the library fields around them.
export interface ServerRecord extends ConnectionSettings {
  id: string;
  description: string;
  folderId: string | null;
}

export interface ServerLibrary {
  version: 1;
  folders: Array<{ id: string; name: string }>;
  servers: ServerRecord[];
}

const FIELDS = [
  "name",
  "host",
  "port",
  "username",
  "authentication",
  "keyPath",
  "workingDirectory",
  "startupCommand",
  "elevateToRoot",
  "sudoUseLoginPassword",
  "wireguardProfileId",
  "authorizationId",
] as const;

const CONTROL = /[\u0000-\u001f\u007f]/;
const STARTUP_CONTROL = /[\u0000-\u0008\u000b-\u001f\u007f]/;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

function blank(text: string): boolean {
  return text.trim().length === 0;
}

function isText(value: unknown): value is string {
  return typeof value === "string";
}

function validHost(value: unknown): boolean {
  return isText(value) && value.length >= 1 && value.length <= 253 && !blank(value) && !/[\s/\\@]/.test(value) && !CONTROL.test(value);
}

function optionalText(value: unknown, limit: number, forbidden: RegExp): boolean {
  return value === undefined || (isText(value) && value.length <= limit && !forbidden.test(value));
}

function optionalUuid(value: unknown): boolean {
  return value === undefined || (isText(value) && UUID.test(value));
}

// A shallow copy of valid connection settings; "invalid-connection" otherwise.
export function validateConnection(value: unknown): ConnectionSettings {
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw "invalid-connection";
  const record = value as Record<string, unknown>;
  const known = new Set<string>(FIELDS);
  const valid =
    Object.keys(record).every((key) => known.has(key)) &&
    isText(record.name) &&
    record.name.length <= 120 &&
    !CONTROL.test(record.name) &&
    validHost(record.host) &&
    Number.isInteger(record.port) &&
    (record.port as number) >= 1 &&
    (record.port as number) <= 65535 &&
    isText(record.username) &&
    record.username.length <= 256 &&
    !blank(record.username) &&
    !CONTROL.test(record.username) &&
    (record.authentication === "password" || record.authentication === "key") &&
    isText(record.keyPath) &&
    record.keyPath.length <= 4096 &&
    !record.keyPath.includes("\u0000") &&
    optionalText(record.workingDirectory, 4096, CONTROL) &&
    optionalText(record.startupCommand, 16384, STARTUP_CONTROL) &&
    (record.elevateToRoot === undefined || typeof record.elevateToRoot === "boolean") &&
    (record.sudoUseLoginPassword === undefined ||
      (typeof record.sudoUseLoginPassword === "boolean" &&
        (record.sudoUseLoginPassword === false || record.authentication === "password"))) &&
    optionalUuid(record.wireguardProfileId) &&
    optionalUuid(record.authorizationId);
  if (!valid) throw "invalid-connection";
  return { ...(record as unknown as ConnectionSettings) };
}

// The twelve connection fields of a server record, absent ones left out.
export function connectionOf(server: ConnectionSettings): ConnectionSettings {
  const settings: Record<string, unknown> = {};
  for (const field of FIELDS) {
    if (server[field] !== undefined) settings[field] = server[field];
  }
  return settings as unknown as ConnectionSettings;
}

export function serverDisplayName(server: { name: string; host: string }): string {
  const name = server.name.trim();
  return name.length > 0 ? name : server.host;
}

export function serverAddress(server: { username: string; host: string; port: number }): string {
  return `${server.username}@${server.host}:${server.port}`;
}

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

// The settings as the text fields a server editor holds.
export function connectionFormValues(settings: unknown): Record<string, string> {
  const valid = validateConnection(settings);
  const values: Record<string, string> = {};
  for (const field of FIELDS) {
    const value = valid[field];
    if (field === "elevateToRoot" || field === "sudoUseLoginPassword") values[field] = value === true ? "true" : "false";
    else if (value !== undefined) values[field] = String(value);
  }
  return values;
}
