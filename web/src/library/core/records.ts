// The records of the three libraries and of the terminal preferences.
import { RECORD_FIELDS } from "../../platform/commands";

export type Authentication = "password" | "key";

export interface LibraryFolder {
  id: string;
  name: string;
}

export interface ServerRecord {
  id: string;
  name: string;
  host: string;
  port: number;
  username: string;
  authentication: Authentication;
  keyPath: string;
  description: string;
  folderId: string | null;
  workingDirectory?: string;
  startupCommand?: string;
  elevateToRoot?: boolean;
  sudoUseLoginPassword?: boolean;
  wireguardProfileId?: string;
  authorizationId?: string;
}

export interface ServerLibrary {
  version: 1;
  folders: LibraryFolder[];
  servers: ServerRecord[];
}

// Further members of command records are kept as they are.
export interface CommandFolder {
  id: string;
  name: string;
  serverId?: string;
  serverFolderId?: string;
  [member: string]: unknown;
}

export interface CommandRecord {
  id: string;
  name: string;
  command: string;
  description: string;
  folderId: string | null;
  [member: string]: unknown;
}

export interface CommandLibrary {
  version: 1;
  folders: CommandFolder[];
  commands: CommandRecord[];
  [member: string]: unknown;
}

export interface AuthorizationRecord {
  id: string;
  name: string;
  folderId: string | null;
  username: string;
  authentication: Authentication;
  keyPath: string;
}

export interface AuthorizationLibrary {
  version: 1;
  folders: LibraryFolder[];
  authorizations: AuthorizationRecord[];
}

// The six required settings first; the back end reads the same names in transfers and drafts.
export const CONNECTION_FIELDS = RECORD_FIELDS.ConnectionSettings;

export type ConnectionField = (typeof CONNECTION_FIELDS)[number];
export type ConnectionSettings = Pick<ServerRecord, ConnectionField>;

export const TERMINAL_FONTS = ["source-code-pro", "jetbrains-mono", "cascadia-mono", "ibm-plex-mono", "system"] as const;
export type TerminalFont = (typeof TERMINAL_FONTS)[number];

export interface TerminalPreferences {
  font: TerminalFont;
  fontSize: number;
}

export const DEFAULT_TERMINAL_PREFERENCES: Readonly<TerminalPreferences> = Object.freeze({
  font: "source-code-pro",
  fontSize: 14,
});

export function emptyServerLibrary(): ServerLibrary {
  return { version: 1, folders: [], servers: [] };
}

export function emptyCommandLibrary(): CommandLibrary {
  return { version: 1, folders: [], commands: [] };
}

export function emptyAuthorizationLibrary(): AuthorizationLibrary {
  return { version: 1, folders: [], authorizations: [] };
}
