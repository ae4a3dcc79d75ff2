// The text a failed save shows, by the page's kind and the error's code.
import type { TranslationKey } from "../../i18n/core/catalogue";
import { errorText } from "../../support/core/error-text";
import { REJECTIONS } from "../../platform/commands";

export type EditorKind = "server" | "command" | "authorization";

export const errorCode = errorText;

export function saveErrorKey(kind: EditorKind, error: unknown): TranslationKey {
  const code = errorCode(error);
  if (kind === "authorization") return code === REJECTIONS.keyRequired ? "chooseSshKey" : "authorizationSaveError";
  if (kind === "command") return code === REJECTIONS.missingItem ? "commandMissing" : "commandStorageError";
  switch (code) {
    case REJECTIONS.authorizationMissing:
      return "authorizationMissing";
    case REJECTIONS.credentialUnavailable:
      return "credentialError";
    case REJECTIONS.invalidConnection:
      return "invalidServerConnection";
    case REJECTIONS.missingItem:
      return "serverMissing";
    default:
      return "serverSaveError";
  }
}

export const storageErrorKey: Record<EditorKind, TranslationKey> = {
  server: "serverStorageError",
  command: "commandStorageError",
  authorization: "authorizationStorageError",
};

export const missingKey: Record<EditorKind, TranslationKey> = {
  server: "serverMissing",
  command: "commandMissing",
  authorization: "authorizationMissing",
};
