// The orphaned-secrets lists of the page, kept in local storage.
import { orphanedSecretsIn, removeOrphanedSecretsIn, removeSecretsIn, type OrphanLibrary } from "./core/orphan-list";
import { localStore } from "./local-store";

export type { OrphanLibrary };

export function orphanedSecrets(library: OrphanLibrary): string[] {
  return orphanedSecretsIn(localStore, library);
}

export function removeSecretsOf(library: OrphanLibrary, ids: readonly string[], remove: (id: string) => Promise<unknown>): Promise<void> {
  return removeSecretsIn(localStore, library, ids, remove);
}

export function removeOrphanedSecrets(
  library: OrphanLibrary,
  kept: ReadonlySet<string>,
  remove: (id: string) => Promise<unknown>,
): Promise<void> {
  return removeOrphanedSecretsIn(localStore, library, kept, remove);
}
