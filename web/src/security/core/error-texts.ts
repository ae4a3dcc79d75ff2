// The texts of the security errors, shared by every security screen.
import type { TranslationKey } from "../../i18n/core/catalogue";
import { translate } from "../../i18n/core/translate";

const ERROR_KEYS: Readonly<Record<string, TranslationKey>> = {
  "backup-no-valid-copy": "automaticBackupNoCopyHint",
  "backup-recovery-busy": "automaticBackupBusyHint",
  "backup-recovery-failed": "backupRecoveryError",
  "vault-authentication-failed": "masterPasswordIncorrect",
  "vault-password-invalid": "masterPasswordLength",
  "vault-rate-limited": "securityRetryLater",
  "vault-device-signing-required": "vaultDeviceSigningHint",
  "vault-device-unavailable": "vaultDeviceUnavailableHint",
  "vault-device-key-missing": "vaultDeviceMissingHint",
  "vault-device-key-mismatch": "vaultDeviceMissingHint",
  "vault-device-key-exists": "vaultDeviceMissingHint",
  "biometric-unavailable": "biometricUnavailable",
  "biometric-signing-required": "biometricSigningRequired",
  "biometric-failed": "biometricFailed",
  "vault-in-use": "vaultBusyHint",
  "vault-corrupt": "vaultCorruptHint",
  "vault-unsupported-format": "vaultUnsupportedHint",
  "vault-permission-denied": "vaultPermissionHint",
  "vault-file-missing": "vaultMissingHint",
  "vault-storage-full": "vaultStorageFullHint",
  "vault-read-only": "vaultReadOnlyHint",
  "vault-invalid-path": "vaultInvalidPathHint",
  "vault-file-too-large": "vaultFileSizeHint",
  "vault-locked": "applicationLocked",
};

const TITLE_KEYS: Readonly<Record<string, TranslationKey>> = {
  "backup-no-valid-copy": "automaticBackupNoCopyTitle",
  "backup-recovery-busy": "automaticBackupBusyTitle",
  "vault-device-signing-required": "vaultDeviceTitle",
  "vault-device-unavailable": "vaultDeviceTitle",
  "vault-device-key-missing": "vaultDeviceTitle",
  "vault-device-key-mismatch": "vaultDeviceTitle",
  "vault-device-key-exists": "vaultDeviceTitle",
  "vault-in-use": "vaultBusyTitle",
  "vault-corrupt": "vaultCorruptTitle",
  "vault-unsupported-format": "vaultUnsupportedTitle",
  "vault-permission-denied": "vaultPermissionTitle",
  "vault-file-missing": "vaultMissingTitle",
  "vault-storage-full": "vaultStorageFullTitle",
  "vault-read-only": "vaultReadOnlyTitle",
  "vault-invalid-path": "vaultInvalidPathTitle",
  "vault-file-too-large": "vaultFileSizeTitle",
  "vault-authentication-failed": "vaultAutoUnlockTitle",
};

function lookup(table: Readonly<Record<string, TranslationKey>>, code: unknown): TranslationKey | undefined {
  return typeof code === "string" && Object.prototype.hasOwnProperty.call(table, code) ? table[code] : undefined;
}

export function securityErrorKey(code: unknown): TranslationKey {
  return lookup(ERROR_KEYS, code) ?? "securityUnavailable";
}

export function securityErrorText(code: unknown): string {
  return translate(securityErrorKey(code));
}

export function lockScreenTitle(error: string | null): string {
  if (error === null) return translate("applicationLocked");
  return translate(lookup(TITLE_KEYS, error) ?? "vaultUnavailableTitle");
}

export function lockScreenHint(error: string | null): string {
  if (error === null) return translate("applicationLockedHint");
  if (error === "vault-authentication-failed") return translate("vaultAutoUnlockHint");
  return securityErrorText(error);
}
