// The rules of the page's copy of the security state: reading the back end's status record,
// taking a newer one, what a failed unlock hand-over reports, and wiping typed passwords.
import type { SecurityStatus } from "../../platform/commands";
import { REJECTIONS, refuse } from "../../platform/commands";

// Anything but a status record reads as the vault being unavailable.
export function readSecurityStatus(value: unknown): SecurityStatus {
  if (typeof value !== "object" || value === null) refuse(REJECTIONS.vaultUnavailable);
  const status = value as Record<string, unknown>;
  if (typeof status.revision !== "number" || typeof status.locked !== "boolean") refuse(REJECTIONS.vaultUnavailable);
  return {
    revision: status.revision,
    locked: status.locked,
    protected: status.protected === true,
    biometricEnabled: status.biometricEnabled === true,
    biometricAvailable: status.biometricAvailable === true,
    keyStore: status.keyStore === "keyring" || status.keyStore === "file" ? status.keyStore : null,
    error: typeof status.error === "string" ? status.error : null,
  };
}

export interface HeldSecurity {
  status: SecurityStatus;
  // Counts the changes between locked and unlocked.
  epoch: number;
}

// An older state is ignored; an equal revision is taken again.
export function takeSecurityStatus(held: HeldSecurity, next: SecurityStatus): HeldSecurity | undefined {
  if (next.revision < held.status.revision) return undefined;
  return { status: next, epoch: next.locked !== held.status.locked ? held.epoch + 1 : held.epoch };
}

// The error a page stays locked with when storage could not be made ready at unlock.
export function restoreFailureCode(failure: unknown): string {
  if (failure === REJECTIONS.backupUnsupported) return REJECTIONS.vaultUnsupportedFormat;
  if (failure === REJECTIONS.backupNoValidCopy || failure === REJECTIONS.backupRecoveryBusy) return failure;
  return REJECTIONS.backupRecoveryFailed;
}

const SECRET_ARGUMENTS = ["password", "current"];

// Typed passwords live no longer than the call that used them.
export function wipeSecretArguments(sent: Record<string, unknown> | undefined): void {
  for (const name of SECRET_ARGUMENTS) if (sent && typeof sent[name] === "string") sent[name] = "";
}
