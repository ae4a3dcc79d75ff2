// The page's side of automatic checkpoints: whenever saved data changes (here, in another
// window or in the vault) the page hands its whole backup-data document to the back end,
// which keeps it with a copy of the vault. Also the move of credentials that older
// versions kept in the system key store, once per window.
import { translate } from "../i18n";
import { EVENTS, invoke, isInsideShell, listen } from "../platform";
import { captureBackupData } from "../preferences";
import { isLocked, onSecurityChange } from "../security";
import { STORAGE_KEYS_SORTED, withAllStorageLocks, withStorageLock, storageKeys } from "../storage";
import { readServers } from "../servers/server-store";
import { detach } from "../support/detach";
import { SETTINGS_SAVED } from "../support/events";


let running = false;
let pending = false;
let lastFailed = false;
let started = false;
const listeners = new Set<() => void>();

export function lastCheckpointFailed(): boolean {
  return lastFailed;
}

// Runs after every pass, successful or not; answers the unsubscribe.
export function onCheckpointPass(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function presentKeys(): string[] {
  return STORAGE_KEYS_SORTED.filter((key) => localStorage.getItem(key) !== null);
}

async function pass(): Promise<void> {
  try {
    await withAllStorageLocks(async () => {
      const document = captureBackupData();
      await invoke("credential_migrate", { ids: document.servers.servers.map((server) => server.id) });
      await invoke("automatic_backup_checkpoint", { metadata: JSON.stringify(document), present: presentKeys() });
    });
    lastFailed = false;
  } catch {
    lastFailed = true;
  }
  for (const listener of [...listeners]) listener();
}

// Coalesces triggers: one running pass, and at most one more after it.
export function triggerCheckpoint(): void {
  if (isLocked()) return;
  pending = true;
  if (running) return;
  running = true;
  detach((async () => {
    try {
      while (pending && !isLocked()) {
        pending = false;
        await pass();
        if (lastFailed) pending = false;
      }
    } finally {
      running = false;
    }
  })(), "Unable to run a checkpoint");
}

export async function startAutomaticCheckpoints(): Promise<void> {
  if (!isInsideShell() || started) return;
  started = true;
  window.addEventListener(SETTINGS_SAVED, triggerCheckpoint);
  window.addEventListener("storage", (event: StorageEvent) => {
    if (event.key === null || (STORAGE_KEYS_SORTED as readonly string[]).includes(event.key)) triggerCheckpoint();
  });
  onSecurityChange(triggerCheckpoint);
  await listen(EVENTS.automaticBackupNeeded, triggerCheckpoint);
  triggerCheckpoint();
}

let migrationDone = false;
let migrationRunning = false;

async function migrateCredentials(): Promise<void> {
  if (!isInsideShell() || isLocked() || migrationDone || migrationRunning) return;
  migrationRunning = true;
  try {
    await withStorageLock(storageKeys.servers, async () => {
      await invoke("credential_migrate", { ids: readServers().servers.map((server) => server.id) });
    });
    migrationDone = true;
  } catch {
    if (!isLocked()) {
      const notice = document.getElementById("tab-notification");
      if (notice) {
        notice.textContent = translate("credentialMigrationError");
        notice.hidden = false;
      }
    }
  } finally {
    migrationRunning = false;
  }
}

export function startCredentialMigration(): void {
  onSecurityChange(() => detach(migrateCredentials(), "Unable to migrate credentials"));
  detach(migrateCredentials(), "Unable to migrate credentials");
}
