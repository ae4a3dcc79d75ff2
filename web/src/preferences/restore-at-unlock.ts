// The unlock's restore inside the shell: this window's storage under all storage locks,
// and the back end's restore slot.
import { invoke, isInsideShell } from "../platform";
import { withAllStorageLocks } from "../storage/locks";
import { localStore } from "../storage/local-store";
import { writeStorageKeys } from "../storage/transaction";
import { restoreStorage, type UnlockRestoreOutcome } from "./core/unlock-restore";

export type { UnlockRestoreOutcome } from "./core/unlock-restore";

export async function restoreAtUnlock(): Promise<UnlockRestoreOutcome> {
  if (!isInsideShell()) return { checkpointTooLarge: false };
  return withAllStorageLocks(() =>
    restoreStorage({
      store: localStore,
      backEnd: {
        pending: () => invoke("backup_pending"),
        recover: (request) => invoke("automatic_backup_recover", request),
        finish: () => invoke("backup_finish"),
      },
      write: writeStorageKeys,
      warn: (text) => console.warn(text),
    }),
  );
}
