// Library actions: every change to a library is a pure function of the library and
// one action. The library handed in is never changed; the result is validated whole.
import type {
  AuthorizationLibrary,
  AuthorizationRecord,
  CommandFolder,
  CommandLibrary,
  CommandRecord,
  LibraryFolder,
  ServerLibrary,
  ServerRecord,
} from "./records";
import { isPlainObject } from "./text-rules";
import { parseAuthorizationLibrary, parseCommandLibrary, parseServerLibrary } from "./validation";
import { REJECTIONS, refuse } from "../../platform/commands";

export type LibraryAction =
  | { type: "save-server"; create: boolean; item: ServerRecord }
  | { type: "save-command"; create: boolean; item: CommandRecord }
  | { type: "save-authorization"; create: boolean; item: AuthorizationRecord }
  | { type: "save-folder"; create: boolean; item: LibraryFolder | CommandFolder }
  | { type: "delete-server"; id: string }
  | { type: "delete-command"; id: string }
  | { type: "delete-folder"; id: string }
  | { type: "move-folder"; id: string; beforeId?: string | null }
  | { type: "move-server"; id: string; folderId: string | null; beforeId?: string | null }
  | { type: "move-command"; id: string; folderId: string | null; beforeId?: string | null };

type Identified = { id: string };
type Filed = Identified & { folderId: string | null };
// An action as it may arrive from elsewhere: only `type` is certain.
type AnyAction = { type: string } & Record<string, unknown>;

const MISSING = REJECTIONS.missingItem;

function deepCopy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

function itemOf(action: AnyAction): Record<string, unknown> {
  if (!isPlainObject(action.item)) refuse(REJECTIONS.invalidLibrary);
  return action.item;
}

// Replaces the record with the item's id in place, or appends it.
function save(list: Identified[], item: Record<string, unknown>, create: boolean, createClash: string): void {
  const index = list.findIndex((entry) => entry.id === item.id);
  if (create) {
    if (index >= 0 && createClash === MISSING) refuse(MISSING);
    list.push(item as unknown as Identified);
  } else {
    if (index < 0) refuse(MISSING);
    list[index] = item as unknown as Identified;
  }
}

function deleteFolder(folders: Identified[], items: Filed[], id: unknown): { folders: Identified[]; items: Filed[] } {
  return {
    folders: folders.filter((folder) => folder.id !== id),
    items: items.filter((item) => item.folderId !== id),
  };
}

function beforeIdOf(action: AnyAction): string {
  return typeof action.beforeId === "string" ? action.beforeId : "";
}

function moveFolder(folders: Identified[], action: AnyAction): void {
  const from = folders.findIndex((folder) => folder.id === action.id);
  if (from < 0) refuse(MISSING);
  const beforeId = beforeIdOf(action);
  if (beforeId === action.id) return;
  const [folder] = folders.splice(from, 1);
  const to = beforeId === "" ? folders.length : folders.findIndex((entry) => entry.id === beforeId);
  if (to < 0) refuse(MISSING);
  folders.splice(to, 0, folder);
}

function moveItem(items: Filed[], action: AnyAction): void {
  const from = items.findIndex((item) => item.id === action.id);
  if (from < 0) refuse(MISSING);
  const beforeId = beforeIdOf(action);
  if (beforeId === action.id) return;
  const target = (action.folderId ?? null) as string | null;
  const [item] = items.splice(from, 1);
  item.folderId = target;
  const to =
    beforeId === ""
      ? items.length
      : items.findIndex((entry) => entry.id === beforeId && entry.folderId === target);
  if (to < 0) refuse(MISSING);
  items.splice(to, 0, item);
}

function folderExists(folders: Identified[], folderId: unknown): boolean {
  return folderId === null || folders.some((folder) => folder.id === folderId);
}

export function applyServerAction(library: ServerLibrary, action: LibraryAction): ServerLibrary {
  const copy = deepCopy(library);
  const act = action as unknown as AnyAction;
  switch (act.type) {
    case "save-server":
      save(copy.servers, itemOf(act), act.create === true, MISSING);
      break;
    case "save-folder":
      save(copy.folders, itemOf(act), act.create === true, MISSING);
      break;
    case "delete-server":
      copy.servers = copy.servers.filter((server) => server.id !== act.id);
      break;
    case "delete-folder": {
      const rest = deleteFolder(copy.folders, copy.servers, act.id);
      copy.folders = rest.folders as LibraryFolder[];
      copy.servers = rest.items as ServerRecord[];
      break;
    }
    case "move-folder":
      moveFolder(copy.folders, act);
      break;
    case "move-server":
      moveItem(copy.servers, act);
      break;
  }
  return parseServerLibrary(JSON.stringify(copy));
}

export function applyCommandAction(library: CommandLibrary, action: LibraryAction): CommandLibrary {
  const copy = deepCopy(library);
  const act = action as unknown as AnyAction;
  switch (act.type) {
    case "save-command": {
      const item = itemOf(act);
      if (!folderExists(copy.folders, item.folderId)) refuse(MISSING);
      save(copy.commands, item, act.create === true, REJECTIONS.invalidLibrary);
      break;
    }
    case "save-folder":
      save(copy.folders, itemOf(act), act.create === true, REJECTIONS.invalidLibrary);
      break;
    case "delete-command":
      copy.commands = copy.commands.filter((command) => command.id !== act.id);
      break;
    case "delete-folder": {
      const rest = deleteFolder(copy.folders, copy.commands, act.id);
      copy.folders = rest.folders as CommandFolder[];
      copy.commands = rest.items as CommandRecord[];
      break;
    }
    case "move-folder":
      moveFolder(copy.folders, act);
      break;
    case "move-command":
      if (!folderExists(copy.folders, act.folderId ?? null)) refuse(MISSING);
      moveItem(copy.commands, act);
      break;
  }
  return parseCommandLibrary(JSON.stringify(copy));
}

// Everything but saving an authorization works on the library seen as a command
// library, so that folders, moves and deletes follow one set of rules.
export function applyAuthorizationAction(library: AuthorizationLibrary, action: LibraryAction): AuthorizationLibrary {
  const act = action as unknown as AnyAction;
  if (act.type === "save-authorization") {
    const copy = deepCopy(library);
    save(copy.authorizations, itemOf(act), act.create === true, MISSING);
    return parseAuthorizationLibrary(JSON.stringify(copy));
  }
  const projection: CommandLibrary = {
    version: 1,
    folders: deepCopy(library.folders) as CommandFolder[],
    commands: library.authorizations.map((item) => ({
      id: item.id,
      name: item.name,
      folderId: item.folderId,
      command: item.username,
      description: "",
    })),
  };
  const result = applyCommandAction(projection, action);
  const byId = new Map(library.authorizations.map((item) => [item.id, item]));
  const rebuilt: AuthorizationLibrary = {
    version: 1,
    folders: result.folders,
    authorizations: result.commands.map((command) => {
      const original = byId.get(command.id);
      // A command the projection gained has no authorization behind it.
      if (!original) refuse(REJECTIONS.invalidLibrary);
      return { ...deepCopy(original), folderId: command.folderId };
    }),
  };
  return parseAuthorizationLibrary(JSON.stringify(rebuilt));
}
