// The badge before a shared tab's title: the share's state at a glance, and a button
// that opens the tab menu's Codex entries alone.
import type { CodexShare as ShareRecord } from "../platform/commands";
import { translate } from "../i18n";
import { iconMarkup } from "../widgets/core/icons";
import { shareLook, type CodexTabHandler } from "./core/codex-entries";

export type OpenCodexMenu = (tabId: string, point: { x: number; y: number }) => void;

function badgeText(share: ShareRecord, handler: CodexTabHandler): string {
  const look = shareLook(share);
  const parts = [
    translate(look.label),
    share.connected ? "" : translate("sshDisconnected"),
    share.limited ? translate("codexLimited") : "",
    share.private
      ? translate("codexPrivateHint")
      : share.mode === "control" && share.paused
        ? translate("codexTabPausedHint")
        : "",
    !share.private && (share.activity === "read" || share.activity === "input") ? handler.activityText(share) : "",
    translate("codexTabMenuHint"),
  ];
  return parts.filter((part) => part !== "").join(" · ");
}

function makeBadge(tabElement: HTMLElement, open: OpenCodexMenu): HTMLButtonElement {
  const badge = document.createElement("button");
  badge.type = "button";
  badge.className = "tab-codex";
  badge.setAttribute("aria-haspopup", "menu");
  badge.addEventListener("pointerdown", (event) => event.stopPropagation());
  badge.addEventListener("click", (event) => {
    event.stopPropagation();
    const tabId = tabElement.dataset.tabId;
    const box = badge.getBoundingClientRect();
    if (tabId) open(tabId, { x: box.left, y: box.bottom });
  });
  tabElement.prepend(badge);
  return badge;
}

export function refreshCodexBadges(strip: HTMLElement, handler: CodexTabHandler | undefined, open: OpenCodexMenu): void {
  for (const element of strip.querySelectorAll<HTMLElement>(".terminal-tab")) {
    const tabId = element.dataset.tabId;
    const share = handler && tabId ? handler.state(tabId) : undefined;
    let badge = element.querySelector<HTMLButtonElement>(":scope > .tab-codex");
    if (!handler || !share) {
      element.classList.remove("has-codex");
      badge?.remove();
      continue;
    }
    element.classList.add("has-codex");
    badge ??= makeBadge(element, open);
    const look = shareLook(share);
    if (badge.dataset.symbol !== look.icon) {
      badge.innerHTML = iconMarkup(look.icon);
      badge.dataset.symbol = look.icon;
    }
    badge.dataset.state = look.state;
    const text = badgeText(share, handler);
    badge.title = text;
    badge.setAttribute("aria-label", text);
  }
}
