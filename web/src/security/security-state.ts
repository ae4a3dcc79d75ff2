// This page's copy of the back end's security state, taken by revision.
import { invoke, isInsideShell, type InvokeArgs, type SecurityStatus } from "../platform";
import { restoreAtUnlock, type UnlockRestoreOutcome } from "../preferences/restore-at-unlock";

export type { SecurityStatus };

// Inside the shell the page counts as locked until the back end has answered;
// a page opened outside it never locks.
let held: SecurityStatus = {
  revision: -1,
  locked: isInsideShell(),
  protected: false,
  biometricEnabled: false,
  biometricAvailable: false,
  keyStore: null,
  error: null,
};
let epoch = 0;
const subscribers: Array<() => void> = [];
const unlockListeners: Array<(outcome: UnlockRestoreOutcome) => void> = [];

export function isLocked(): boolean {
  return held.locked;
}

export function lockEpoch(): number {
  return epoch;
}

export function securityState(): SecurityStatus {
  return { ...held };
}

export function onSecurityChange(subscriber: () => void): void {
  subscribers.push(subscriber);
}

// Called after an unlock hand-over has left storage ready for use.
export function onUnlockHandOver(listener: (outcome: UnlockRestoreOutcome) => void): void {
  unlockListeners.push(listener);
}

function readStatus(value: unknown): SecurityStatus {
  if (typeof value !== "object" || value === null) throw "vault-unavailable";
  const status = value as Record<string, unknown>;
  if (typeof status.revision !== "number" || typeof status.locked !== "boolean") throw "vault-unavailable";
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

function notify(list: ReadonlyArray<() => void>): void {
  for (const subscriber of [...list]) {
    try {
      subscriber();
    } catch (error) {
      console.error("A security subscriber failed", error);
    }
  }
}

// An older state is ignored; an equal revision is taken again.
export function acceptSecurityStatus(value: unknown): void {
  const next = readStatus(value);
  if (next.revision < held.revision) return;
  if (next.locked !== held.locked) epoch += 1;
  held = next;
  notify(subscribers);
}

function restoreFailureCode(failure: unknown): string {
  if (failure === "backup-unsupported") return "vault-unsupported-format";
  if (failure === "backup-no-valid-copy" || failure === "backup-recovery-busy") return failure;
  return "backup-recovery-failed";
}

// Every state goes through here: before an unlocked state is taken, storage is made
// ready; when that fails the page stays locked with the failure as its error.
export async function applySecurityStatus(value: unknown): Promise<void> {
  const status = readStatus(value);
  if (status.revision < held.revision) return;
  if (!status.locked) {
    let outcome: UnlockRestoreOutcome;
    try {
      outcome = await restoreAtUnlock();
    } catch (failure) {
      console.error("Unable to prepare saved data at unlock", failure);
      acceptSecurityStatus({ ...status, locked: true, error: restoreFailureCode(failure) });
      return;
    }
    acceptSecurityStatus(status);
    if (!held.locked) for (const listener of [...unlockListeners]) listener(outcome);
    return;
  }
  acceptSecurityStatus(status);
}

const SECRET_ARGUMENTS = ["password", "current"];

// The commands that answer with the security status.
export type SecurityCommand =
  | "security_lock"
  | "security_retry"
  | "security_unlock"
  | "security_unlock_biometric"
  | "security_set_password"
  | "security_set_biometrics";

export async function callSecurityCommand<C extends SecurityCommand>(
  command: C,
  ...args: InvokeArgs<C>
): Promise<SecurityStatus> {
  if (!isInsideShell()) throw "native-only";
  let status: unknown;
  try {
    status = await invoke(command, ...args);
  } finally {
    // Typed passwords live no longer than the call that used them.
    const sent = args[0] as Record<string, unknown> | undefined;
    for (const name of SECRET_ARGUMENTS) if (sent && typeof sent[name] === "string") sent[name] = "";
  }
  await applySecurityStatus(status);
  return securityState();
}
