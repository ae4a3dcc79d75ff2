// How the library sidebar tells a failed save: which message, and on which line.
import { REJECTIONS } from "../../platform/commands";
import { errorText } from "../../support/core/error-text";

export type SaveFailureSlot = "secretsNotRemoved" | "commandMissing" | "commandStorageError";

export function errorSlot(error: unknown): SaveFailureSlot {
  const code = errorText(error);
  if (code === REJECTIONS.secretsNotRemoved) return "secretsNotRemoved";
  return code === REJECTIONS.missingItem ? "commandMissing" : "commandStorageError";
}

// A save asked from a dialog tells its failure there while the dialog is open. A change
// written before its vault clean-up failed has closed its dialog by then, and the
// sidebar's own line tells it instead.
export function failureOnAskedLine(dialog: { readonly open: boolean } | null): boolean {
  return dialog === null || dialog.open;
}
