// This page's copy of the back end's security state, taken by revision.
import { invoke, isInsideShell, type InvokeArgs, type SecurityStatus } from "../platform";
import { restoreAtUnlock, type UnlockRestoreOutcome } from "../preferences/restore-at-unlock";
import {
  readSecurityStatus,
  restoreFailureCode,
  takeSecurityStatus,
  wipeSecretArguments,
  type HeldSecurity,
} from "./core/security-status";
import { REJECTIONS, refuse } from "../platform/commands";

export type { SecurityStatus };

// Inside the shell the page counts as locked until the back end has answered;
// a page opened outside it never locks.
let held: HeldSecurity = {
  status: {
    revision: -1,
    locked: isInsideShell(),
    protected: false,
    biometricEnabled: false,
    biometricAvailable: false,
    keyStore: null,
    error: null,
  },
  epoch: 0,
};
const subscribers: Array<() => void> = [];
const unlockListeners: Array<(outcome: UnlockRestoreOutcome) => void> = [];

export function isLocked(): boolean {
  return held.status.locked;
}

export function lockEpoch(): number {
  return held.epoch;
}

export function securityState(): SecurityStatus {
  return { ...held.status };
}

export function onSecurityChange(subscriber: () => void): void {
  subscribers.push(subscriber);
}

// Called after an unlock hand-over has left storage ready for use.
export function onUnlockHandOver(listener: (outcome: UnlockRestoreOutcome) => void): void {
  unlockListeners.push(listener);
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

export function acceptSecurityStatus(value: unknown): void {
  const next = takeSecurityStatus(held, readSecurityStatus(value));
  if (!next) return;
  held = next;
  notify(subscribers);
}

// Every state goes through here: before an unlocked state is taken, storage is made
// ready; when that fails the page stays locked with the failure as its error.
export async function applySecurityStatus(value: unknown): Promise<void> {
  const status = readSecurityStatus(value);
  if (status.revision < held.status.revision) return;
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
    if (!held.status.locked) for (const listener of [...unlockListeners]) listener(outcome);
    return;
  }
  acceptSecurityStatus(status);
}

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
  if (!isInsideShell()) refuse(REJECTIONS.nativeOnly);
  let status: unknown;
  try {
    status = await invoke(command, ...args);
  } finally {
    wipeSecretArguments(args[0]);
  }
  await applySecurityStatus(status);
  return securityState();
}
