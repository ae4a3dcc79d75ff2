// Texts of session errors.
import type { TranslationKey } from "../../i18n/core/catalogue";
import { translate } from "../../i18n/core/translate";
import { errorText } from "../../support/core/error-text";

const ERROR_KEYS: Readonly<Record<string, TranslationKey>> = {
  "ssh-unix-startup-required": "sshUnixStartupRequired",
  "ssh-pty-required": "sshPtyRequired",
  "ssh-transport-lost": "sshConnectionLost",
  "ssh-negotiation-failed": "sshNegotiationFailed",
  "ssh-vpn-unavailable": "sshVpnUnavailable",
  "authorization-missing": "authorizationMissing",
  "authorization-changed": "authorizationChanged",
  "authorization-unavailable": "authorizationSaveError",
  "ssh-network-unavailable": "sshNetworkUnreachable",
  "ssh-network-permission": "sshNetworkPermission",
  "ssh-network-unreachable": "sshNetworkUnreachable",
  "ssh-network-wait-expired": "sshNetworkWaitExpired",
  "ssh-network-refused": "sshNetworkRefused",
  "ssh-network-timeout": "sshNetworkTimeout",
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
  if (error === "credential-unavailable") return { key: "credentialError", text: translate("credentialError"), detail: error };
  if (error.startsWith("wireguard-")) return { text: wireGuardError(error), detail: error };
  return { text: sessionErrorText(error), detail: error };
}
