// Ids of library entries that are gone while their secrets in the vault are not: removing
// them failed after the library had been written. A later start removes what is listed.
// Each library's list is changed only under that library's own storage lock.
import type { KeyValueStore } from "./key-value";
import { REJECTIONS, refuse } from "../../platform/commands";

export type OrphanLibrary = "servers" | "authorizations";

const listKey = (library: OrphanLibrary): string => `kestrovan.${library}.orphaned-secrets.v1`;

export function orphanedSecretsIn(store: KeyValueStore, library: OrphanLibrary): string[] {
  try {
    const value: unknown = JSON.parse(store.getItem(listKey(library)) ?? "[]");
    return Array.isArray(value) ? value.filter((id): id is string => typeof id === "string") : [];
  } catch {
    return [];
  }
}

function setOrphanedSecrets(store: KeyValueStore, library: OrphanLibrary, ids: readonly string[]): void {
  const unique = [...new Set(ids)];
  if (unique.length === 0) store.removeItem(listKey(library));
  else store.setItem(listKey(library), JSON.stringify(unique));
}

// Tries every removal, in order; answers the ids whose removal failed.
async function removeEach(ids: readonly string[], remove: (id: string) => Promise<unknown>): Promise<string[]> {
  const left: string[] = [];
  for (const id of ids) {
    try {
      await remove(id);
    } catch {
      left.push(id);
    }
  }
  return left;
}

// Removes the secrets of each id. The ids whose removal failed are listed for a later
// start, and the call then fails with "secrets-not-removed".
export async function removeSecretsIn(
  store: KeyValueStore,
  library: OrphanLibrary,
  ids: readonly string[],
  remove: (id: string) => Promise<unknown>,
): Promise<void> {
  const left = await removeEach(ids, remove);
  if (left.length === 0) return;
  setOrphanedSecrets(store, library, [...orphanedSecretsIn(store, library), ...left]);
  refuse(REJECTIONS.secretsNotRemoved);
}

// Removes the secrets of the entries in `before` that `after` no longer holds, as removeSecretsIn.
export function removeSecretsOfGone(
  store: KeyValueStore,
  library: OrphanLibrary,
  before: readonly { id: string }[],
  after: readonly { id: string }[],
  remove: (id: string) => Promise<unknown>,
): Promise<void> {
  const kept = new Set(after.map((entry) => entry.id));
  const gone = before.filter((entry) => !kept.has(entry.id)).map((entry) => entry.id);
  return removeSecretsIn(store, library, gone, remove);
}

// Tries the listed removals again. An id that is back in the library (`kept`) keeps its
// secrets and leaves the list; an id whose removal fails again stays listed.
export async function removeOrphanedSecretsIn(
  store: KeyValueStore,
  library: OrphanLibrary,
  kept: ReadonlySet<string>,
  remove: (id: string) => Promise<unknown>,
): Promise<void> {
  const gone = orphanedSecretsIn(store, library).filter((id) => !kept.has(id));
  setOrphanedSecrets(store, library, await removeEach(gone, remove));
}
