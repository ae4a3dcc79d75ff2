// Texts of session errors.
import type { TranslationKey } from "../../i18n/core/catalogue";
import { translate } from "../../i18n/core/translate";
import { errorText } from "../../support/core/error-text";
import { REJECTIONS, rejectionIn } from "../../platform/commands";
import type { NoticeText } from "./session-machine";

const ERROR_KEYS: Readonly<Record<string, TranslationKey>> = {
  [REJECTIONS.sshUnixStartupRequired]: "sshUnixStartupRequired",
  [REJECTIONS.sshPtyRequired]: "sshPtyRequired",
  [REJECTIONS.sshTransportLost]: "sshConnectionLost",
  [REJECTIONS.sshNegotiationFailed]: "sshNegotiationFailed",
  [REJECTIONS.sshVpnUnavailable]: "sshVpnUnavailable",
  [REJECTIONS.authorizationMissing]: "authorizationMissing",
  [REJECTIONS.authorizationChanged]: "authorizationChanged",
  [REJECTIONS.authorizationUnavailable]: "authorizationSaveError",
  [REJECTIONS.sshNetworkUnavailable]: "sshNetworkUnreachable",
  [REJECTIONS.sshNetworkPermission]: "sshNetworkPermission",
  [REJECTIONS.sshNetworkUnreachable]: "sshNetworkUnreachable",
  [REJECTIONS.sshNetworkWaitExpired]: "sshNetworkWaitExpired",
  [REJECTIONS.sshNetworkRefused]: "sshNetworkRefused",
  [REJECTIONS.sshNetworkTimeout]: "sshNetworkTimeout",
};

// Known codes by their translation; any other text as it came.
export function sessionErrorText(message: string): string {
  const key = Object.prototype.hasOwnProperty.call(ERROR_KEYS, message) ? ERROR_KEYS[message] : undefined;
  return key ? translate(key) : message;
}

export interface FailureText {
  key?: TranslationKey;
  text: string;
  detail: string;
}

// The notice of a connection start that failed, with the error as its log detail.
export function startFailureText(error: unknown, wireGuardError: (code: string) => string): FailureText {
  if (typeof error !== "string") {
    return { key: "sshConnectFailed", text: translate("sshConnectFailed"), detail: errorText(error) };
  }
  if (error === REJECTIONS.credentialUnavailable) return { key: "credentialError", text: translate("credentialError"), detail: error };
  if (rejectionIn("wireguard", error)) return { text: wireGuardError(error), detail: error };
  return { text: sessionErrorText(error), detail: error };
}

// A notice the session machine asks for, in the page's language.
export function noticeText(text: NoticeText): string {
  if ("key" in text) return translate(text.key);
  if ("error" in text) return sessionErrorText(text.error);
  return text.text;
}
