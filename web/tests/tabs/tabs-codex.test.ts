// The tab strip's part of the agent integration: the Codex entries of the tab menu and the
// badge of a shared tab, drawn from what the handler says of the tab.
import { describe, expect, it, vi } from "vitest";
import type { CodexShare as ShareRecord } from "../../src/platform/commands";
import { refreshCodexBadges } from "../../src/tabs/codex-badge";
import { codexMenuItems, type CodexTabHandler } from "../../src/tabs/core/codex-entries";
import type { MenuItem } from "../../src/tabs/tab-menu-widget";
import { share } from "../helpers/codex-samples";

function labels(items: MenuItem[]): string[] {
  return items.map((item) => ("label" in item ? item.label : item.type));
}

describe("codex tab menu and badge", () => {
  it("lists the entries that fit the tab's share", () => {
    expect(labels(codexMenuItems({ enabled: false, connected: true, share: undefined }))).toEqual([
      "codexTabDisabled",
      "separator",
      "codexSettings",
    ]);
    expect(labels(codexMenuItems({ enabled: true, connected: true, share: undefined }))).toEqual([
      "codexTabNotShared",
      "separator",
      "codexTabAllowControl",
      "codexView",
      "separator",
      "codexSettings",
    ]);
    const view = codexMenuItems({ enabled: true, connected: true, share: share({ mode: "view" }) });
    expect(labels(view)).toEqual(["codexViewing", "separator", "codexCopy", "codexTabAccess", "codexPrivate", "separator", "codexRevoke", "codexSettings"]);
    const access = view.find((item) => item.type === "submenu");
    expect(access?.type === "submenu" && access.items).toEqual([
      { type: "action", label: "codexControl", action: "control", checked: false, enabled: true },
      { type: "action", label: "codexView", action: "view", checked: true, enabled: false },
    ]);
    const paused = codexMenuItems({ enabled: true, connected: false, share: share({ paused: true, private: true }) });
    expect(labels(paused).slice(0, 3)).toEqual(["sshDisconnected", "separator", "codexCopy"]);
    expect(paused).toContainEqual({ type: "action", label: "codexPublic", action: "public", enabled: false });
  });


  it("draws a badge for a shared tab only, with its state", () => {
    const strip = document.createElement("div");
    strip.innerHTML = `<div class="terminal-tab" data-tab-id="tab-1"></div><div class="terminal-tab" data-tab-id="tab-2"></div>`;
    let current: ShareRecord | undefined = share({ paused: true });
    const handler = { state: (tabId: string) => (tabId === "tab-1" ? current : undefined) } as CodexTabHandler;
    const open = vi.fn();
    refreshCodexBadges(strip, handler, open);
    const badge = strip.querySelector<HTMLButtonElement>(".tab-codex")!;
    expect(badge.dataset.state).toBe("paused");
    expect(badge.title).toBe(
      "Codex: input paused, reading allowed · Queued input is invalidated. A command already running may continue. · Click for Codex access controls.",
    );
    badge.click();
    expect(open).toHaveBeenCalledWith("tab-1", expect.anything());
    expect(strip.querySelectorAll(".has-codex")).toHaveLength(1);
    current = undefined;
    refreshCodexBadges(strip, handler, open);
    expect(strip.querySelector(".tab-codex")).toBeNull();
  });
});
