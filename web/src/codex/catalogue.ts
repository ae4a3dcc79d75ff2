// The part of the user's libraries that the agent's tools see: built fresh from the
// server, command and authorization libraries and published to the back end, one
// publication at a time across all windows, coalesced within this window.
import { readAuthorizations, resolveAuthorization } from "../authorizations/authorization-store";
import { readCommands } from "../commands/command-store";
import type { AuthorizationRecord, CommandLibrary, ServerLibrary } from "../library";
import { invoke, isInsideShell } from "../platform";
import { isLocked } from "../security";
import { readServers } from "../servers/server-store";

export interface PublishedCatalog {
  servers: unknown[];
  commands: {
    id: string;
    name: string;
    command: string;
    description: string;
    folderId: string | null;
    serverId: string | null;
    serverFolderId: string | null;
  }[];
  commandFolders?: { id: string; name: string }[];
  folders?: { id: string; name: string }[];
}

export const EMPTY_CATALOG: PublishedCatalog = { servers: [], commands: [] };
const CATALOG_LOCK = "kestrovan.codex-catalog.v1";

export function buildCatalog(
  servers: ServerLibrary,
  commands: CommandLibrary,
  authorizations: readonly AuthorizationRecord[],
): PublishedCatalog {
  const byId = new Map(authorizations.map((entry) => [entry.id, entry]));
  const published: unknown[] = [];
  for (const server of servers.servers) {
    try {
      published.push(resolveAuthorization({ ...server }, byId));
    } catch {
      // A server whose authorization is gone cannot be connected; the agent does not see it.
    }
  }
  const folders = new Map(commands.folders.map((folder) => [folder.id, folder]));
  return {
    servers: published,
    commandFolders: commands.folders.map((folder) => ({ id: folder.id, name: folder.name })),
    folders: servers.folders.map((folder) => ({ id: folder.id, name: folder.name })),
    commands: commands.commands.map((command) => {
      const folder = command.folderId === null ? undefined : folders.get(command.folderId);
      return {
        id: command.id,
        name: command.name,
        command: command.command,
        description: command.description,
        folderId: command.folderId,
        serverId: typeof folder?.serverId === "string" ? folder.serverId : null,
        serverFolderId: typeof folder?.serverFolderId === "string" ? folder.serverFolderId : null,
      };
    }),
  };
}

// One publication now, without the lock and without the fallback.
export async function publishCatalog(): Promise<void> {
  if (!isInsideShell() || isLocked()) return;
  const catalog = buildCatalog(readServers(), readCommands(), readAuthorizations().authorizations);
  await invoke("codex_catalog", { catalog });
}

async function underCatalogLock(work: () => Promise<void>): Promise<void> {
  const locks = (navigator as Navigator & { locks?: LockManager }).locks;
  if (!locks) return work();
  await locks.request(CATALOG_LOCK, work);
}

// Coalesces requests: one loop runs while requests keep arriving, each pass under the
// lock shared by all windows. A failed pass leaves the back end with the empty catalogue.
export function createCatalogPublisher(publish: () => Promise<void> = publishCatalog): () => Promise<void> {
  let running: Promise<void> | undefined;
  let dirty = false;
  return () => {
    dirty = true;
    if (running) return running;
    running = (async () => {
      await Promise.resolve();
      try {
        while (dirty) {
          dirty = false;
          try {
            await underCatalogLock(publish);
          } catch (failure) {
            await invoke("codex_catalog", { catalog: EMPTY_CATALOG }).catch(() => undefined);
            throw failure;
          }
        }
      } finally {
        running = undefined;
      }
    })();
    return running;
  };
}
