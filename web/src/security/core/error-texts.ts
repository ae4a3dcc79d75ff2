// The texts of the security errors, shared by every security screen.
import type { TranslationKey } from "../../i18n/core/catalogue";
import { translate } from "../../i18n/core/translate";
import { REJECTIONS } from "../../platform/commands";

const ERROR_KEYS: Readonly<Record<string, TranslationKey>> = {
  [REJECTIONS.backupNoValidCopy]: "automaticBackupNoCopyHint",
  [REJECTIONS.backupRecoveryBusy]: "automaticBackupBusyHint",
  [REJECTIONS.backupRecoveryFailed]: "backupRecoveryError",
  [REJECTIONS.vaultAuthenticationFailed]: "masterPasswordIncorrect",
  [REJECTIONS.vaultPasswordInvalid]: "masterPasswordLength",
  [REJECTIONS.vaultRateLimited]: "securityRetryLater",
  [REJECTIONS.vaultDeviceSigningRequired]: "vaultDeviceSigningHint",
  [REJECTIONS.vaultDeviceUnavailable]: "vaultDeviceUnavailableHint",
  [REJECTIONS.vaultDeviceKeyMissing]: "vaultDeviceMissingHint",
  [REJECTIONS.vaultDeviceKeyMismatch]: "vaultDeviceMissingHint",
  [REJECTIONS.vaultDeviceKeyExists]: "vaultDeviceMissingHint",
  [REJECTIONS.biometricUnavailable]: "biometricUnavailable",
  [REJECTIONS.biometricSigningRequired]: "biometricSigningRequired",
  [REJECTIONS.biometricFailed]: "biometricFailed",
  [REJECTIONS.vaultInUse]: "vaultBusyHint",
  [REJECTIONS.vaultCorrupt]: "vaultCorruptHint",
  [REJECTIONS.vaultUnsupportedFormat]: "vaultUnsupportedHint",
  [REJECTIONS.vaultPermissionDenied]: "vaultPermissionHint",
  [REJECTIONS.vaultFileMissing]: "vaultMissingHint",
  [REJECTIONS.vaultStorageFull]: "vaultStorageFullHint",
  [REJECTIONS.vaultReadOnly]: "vaultReadOnlyHint",
  [REJECTIONS.vaultInvalidPath]: "vaultInvalidPathHint",
  [REJECTIONS.vaultFileTooLarge]: "vaultFileSizeHint",
  [REJECTIONS.vaultLocked]: "applicationLocked",
};

const TITLE_KEYS: Readonly<Record<string, TranslationKey>> = {
  [REJECTIONS.backupNoValidCopy]: "automaticBackupNoCopyTitle",
  [REJECTIONS.backupRecoveryBusy]: "automaticBackupBusyTitle",
  [REJECTIONS.vaultDeviceSigningRequired]: "vaultDeviceTitle",
  [REJECTIONS.vaultDeviceUnavailable]: "vaultDeviceTitle",
  [REJECTIONS.vaultDeviceKeyMissing]: "vaultDeviceTitle",
  [REJECTIONS.vaultDeviceKeyMismatch]: "vaultDeviceTitle",
  [REJECTIONS.vaultDeviceKeyExists]: "vaultDeviceTitle",
  [REJECTIONS.vaultInUse]: "vaultBusyTitle",
  [REJECTIONS.vaultCorrupt]: "vaultCorruptTitle",
  [REJECTIONS.vaultUnsupportedFormat]: "vaultUnsupportedTitle",
  [REJECTIONS.vaultPermissionDenied]: "vaultPermissionTitle",
  [REJECTIONS.vaultFileMissing]: "vaultMissingTitle",
  [REJECTIONS.vaultStorageFull]: "vaultStorageFullTitle",
  [REJECTIONS.vaultReadOnly]: "vaultReadOnlyTitle",
  [REJECTIONS.vaultInvalidPath]: "vaultInvalidPathTitle",
  [REJECTIONS.vaultFileTooLarge]: "vaultFileSizeTitle",
  [REJECTIONS.vaultAuthenticationFailed]: "vaultAutoUnlockTitle",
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
  if (error === REJECTIONS.vaultAuthenticationFailed) return translate("vaultAutoUnlockHint");
  return securityErrorText(error);
}
