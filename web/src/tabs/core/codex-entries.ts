// The agent's part of a tab: the handler the tab strip asks about a tab's share, the
// look of a shared tab, and the entries of the tab menu's Codex submenu. The agent's part
// of the page hands the strip its handler, so the strip imports nothing of it.
import type { CodexShare as ShareRecord } from "../../platform/commands";
import type { TranslationKey } from "../../i18n/core/catalogue";
import type { IconName } from "../../widgets/core/icons";
import type { MenuItem } from "../../widgets/core/menu-item";

const CODEX_TAB_ACTIONS = ["view", "control", "copy", "pause", "resume", "private", "public", "revoke"] as const;
export type CodexTabAction = (typeof CODEX_TAB_ACTIONS)[number];

export function isCodexAction(action: string): action is CodexTabAction {
  return (CODEX_TAB_ACTIONS as readonly string[]).includes(action);
}

export interface CodexTabHandler {
  sessionId(tabId: string): string | undefined;
  state(tabId: string): ShareRecord | undefined;
  enabled(): boolean;
  available(tabId: string): boolean;
  action(tabId: string, action: CodexTabAction): Promise<void>;
  // The share's activity and a failed action in the agent's own words.
  activityText(share: ShareRecord): string;
  errorText(error: unknown): string;
}

export interface ShareLook {
  state: "private" | "view" | "paused" | "control";
  icon: IconName;
  label: TranslationKey;
}

export function shareLook(share: Pick<ShareRecord, "private" | "mode" | "paused">): ShareLook {
  if (share.private) return { state: "private", icon: "lock", label: "codexTabPrivate" };
  if (share.mode === "view") return { state: "view", icon: "eye", label: "codexViewing" };
  if (share.paused) return { state: "paused", icon: "pause", label: "codexTabPaused" };
  return { state: "control", icon: "terminal", label: "codexTabControl" };
}

export interface CodexFacts {
  enabled: boolean;
  connected: boolean;
  share: ShareRecord | undefined;
}

export function codexFacts(handler: CodexTabHandler | undefined, tabId: string): CodexFacts {
  if (!handler) return { enabled: false, connected: false, share: undefined };
  return { enabled: handler.enabled(), connected: handler.available(tabId), share: handler.state(tabId) };
}

// Taken when a menu opens and compared when a Codex entry is chosen.
export function codexStateKey(handler: CodexTabHandler | undefined, tabId: string): string {
  const share = handler?.state(tabId);
  return JSON.stringify([
    handler?.enabled() ?? false,
    handler?.sessionId(tabId),
    share?.id,
    share?.mode,
    share?.paused,
    share?.private,
    share?.limited,
  ]);
}

const SETTINGS_ENTRY: MenuItem = { type: "action", label: "codexSettings", action: "settings" };

export function codexMenuItems({ enabled, connected, share }: CodexFacts): MenuItem[] {
  if (!enabled || (!connected && !share)) {
    return [{ type: "status", label: enabled ? "codexTabConnectFirst" : "codexTabDisabled" }, { type: "separator" }, SETTINGS_ENTRY];
  }
  if (!share) {
    return [
      { type: "status", label: "codexTabNotShared" },
      { type: "separator" },
      { type: "action", label: "codexTabAllowControl", action: "control" },
      { type: "action", label: "codexView", action: "view" },
      { type: "separator" },
      SETTINGS_ENTRY,
    ];
  }
  const items: MenuItem[] = [{ type: "status", label: connected ? shareLook(share).label : "sshDisconnected" }, { type: "separator" }];
  if (share.mode === "control" && !share.private) {
    items.push(
      share.paused
        ? { type: "action", label: "codexResume", action: "resume" }
        : { type: "action", label: "codexPause", action: "pause" },
    );
  }
  items.push({ type: "action", label: "codexCopy", action: "copy" });
  items.push({
    type: "submenu",
    label: "codexTabAccess",
    items: (["control", "view"] as const).map((mode) => ({
      type: "action",
      label: mode === "control" ? "codexControl" : "codexView",
      action: mode,
      checked: share.mode === mode,
      enabled: connected && share.mode !== mode,
    })),
  });
  items.push(
    share.private
      ? { type: "action", label: "codexPublic", action: "public", enabled: connected || !share.private }
      : { type: "action", label: "codexPrivate", action: "private", enabled: connected || !share.private },
  );
  items.push({ type: "separator" }, { type: "action", label: "codexRevoke", action: "revoke" }, SETTINGS_ENTRY);
  return items;
}
