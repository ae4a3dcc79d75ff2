// The WireGuard page's rules that need no DOM: the draft of the profile it edits, what the
// check's status line shows, which field a refused save is about, and the server editors
// that take the profile just saved.
import type { TranslationKey } from "../../i18n/core/catalogue";
import { translate } from "../../i18n/core/translate";
import type { TabRecord } from "../../tabs/core/tab-record";
import { REJECTIONS } from "../../platform/commands";

export interface CheckStatus {
  received: number;
  sent: number;
  connected: boolean;
  finished: boolean;
}

// A saved profile's draft starts from the profile, a new one in the folder it was opened from.
export function initialDraft(
  profile: { name: string; folderId: string | null } | undefined,
  folderId: string | null | undefined,
): Record<string, string> {
  return { name: profile?.name ?? "", folderId: profile?.folderId ?? folderId ?? "" };
}

// The text of the traffic span and its accessible label.
export function trafficText(status: CheckStatus | undefined): { text: string; label: string } {
  const received = (status?.received ?? 0).toLocaleString();
  const sent = (status?.sent ?? 0).toLocaleString();
  const unit = translate("vpnBytes");
  return {
    text: `↓ ${received} ${unit}   ↑ ${sent} ${unit}`,
    label: `${translate("vpnReceived")}: ${received} ${unit}; ${translate("vpnSent")}: ${sent} ${unit}`,
  };
}

export interface CheckView {
  hidden: boolean;
  state: "error" | "connected" | "checking";
  // Shown unless the check failed with a text of its own.
  message: TranslationKey;
}

// A check that ended without a connection failed, as one that was refused.
export function checkView(checking: boolean, status: CheckStatus | undefined, checkError: string): CheckView {
  const failed = checkError !== "" || (status?.finished === true && !status.connected);
  return {
    hidden: !checking && status === undefined && checkError === "",
    state: failed ? "error" : status?.connected ? "connected" : "checking",
    message: failed ? "vpnCheckTimeout" : status?.connected ? "vpnCheckConnected" : "vpnChecking",
  };
}

// The check's own refusals; any other is the profile's.
export function checkRefusalKey(code: string): TranslationKey | undefined {
  if (code === REJECTIONS.wireguardCheckTimeout) return "vpnCheckTimeout";
  if (code === REJECTIONS.wireguardCheckUnavailable) return "vpnCheckUnavailable";
  return undefined;
}

// The field a refused save is about, so that its complaint goes once that field changes.
export function saveFaultAbout(key: TranslationKey): "config" | "name" | undefined {
  if (key === "wireguardInvalid" || key === "wireguardUnsupported") return "config";
  if (key === "wireguardNameRequired" || key === "wireguardDuplicate") return "name";
  return undefined;
}

// The server editors that asked for a new profile take it, tunnel on; gives the tabs changed.
export function chooseProfileFor(tabs: readonly TabRecord[], serverTabIds: Iterable<string>, id: string): string[] {
  const servers: string[] = [];
  for (const serverTabId of serverTabIds) {
    const serverTab = tabs.find((entry) => entry.id === serverTabId);
    if (!serverTab?.editor?.draft) continue;
    serverTab.editor.draft.wireguardProfileId = id;
    serverTab.editor.draft.vpnEnabled = "true";
    serverTab.editor.dirty = true;
    servers.push(serverTabId);
  }
  return servers;
}
