// The page's WireGuard profile list and the WireGuard editor page, with the shell faked.
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/platform", async () => {
  const { platformFake } = await import("../helpers/shell-fake");
  // A channel the test can feed: the last one made is kept.
  class Channel<T> {
    static last: Channel<unknown> | undefined;
    constructor(readonly deliver: (message: T) => void) {
      Channel.last = this as Channel<unknown>;
    }
  }
  return { ...platformFake, Channel };
});

import * as platform from "../../src/platform";
import type { TabManager } from "../../src/tabs/core/tab-manager-types";
import type { TabRecord } from "../../src/tabs/core/tab-record";
import {
  organizeWireGuard,
  reloadWireGuard,
  wireGuardProfiles,
  wireGuardRows,
} from "../../src/wireguard/profile-list";
import { trafficText } from "../../src/wireguard/core/editor-rules";
import { createWireGuardEditor, openWireGuardForServer } from "../../src/wireguard/wireguard-editor";
import { CommandRefusal, shell } from "../helpers/shell-fake";

const PROFILE = "6f1c2a40-0d4e-4b8e-9a51-1d2c3b4a5e6f";
const FOLDER = "0f8fad5b-d9cb-469f-a165-70867728950e";
const LIST = {
  folders: [{ id: FOLDER, name: "Work" }],
  profiles: [{ id: PROFILE, name: "Office", endpoint: "198.51.100.7:51820", folderId: FOLDER }],
};

type Deferred = { resolve(value: unknown): void; reject(error: unknown): void };
function deferred(command: string): Deferred[] {
  const pending: Deferred[] = [];
  shell.answers.set(command, () => new Promise((resolve, reject) => pending.push({ resolve, reject })));
  return pending;
}
const lastChannel = () => (platform.Channel as unknown as { last: { deliver(message: unknown): void } }).last;
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function harness(tab: TabRecord, others: TabRecord[] = []) {
  document.body.replaceChildren();
  const container = document.createElement("div");
  document.body.append(container);
  const tabs = [tab, ...others];
  let active = tab.id;
  const manager = {
    getTabs: () => tabs,
    getActive: () => tabs.find((entry) => entry.id === active),
    select: vi.fn((id: string) => (active = id)),
    close: vi.fn(async (id: string) => {
      tabs.splice(
        tabs.findIndex((entry) => entry.id === id),
        1,
      );
    }),
    setTitle: vi.fn(),
    setEditorTransferGuard: vi.fn(),
    openEditor: vi.fn(),
  } as unknown as TabManager;
  const page = createWireGuardEditor(tab, manager, container);
  const find = <T extends Element>(selector: string) => page.node.querySelector(selector) as unknown as T;
  return { page, manager, find, tabs };
}

function vpnTab(create: boolean, entityId = create ? crypto.randomUUID() : PROFILE): TabRecord {
  return { id: "vpn-tab", title: null, kind: "editor", editor: { type: "vpn", entityId, create, folderId: null } };
}

beforeEach(async () => {
  shell.reset();
  shell.inside = true;
  shell.answers.set("wireguard_profiles", () => LIST);
  await reloadWireGuard();
});

describe("profile list", () => {
  it("keeps only the answer of the latest load and flags a failed one", async () => {
    const pending = deferred("wireguard_profiles");
    const older = reloadWireGuard();
    const newer = reloadWireGuard();
    pending[1]!.resolve({ folders: [], profiles: [] });
    await newer;
    pending[0]!.resolve(LIST);
    await older;
    expect(wireGuardProfiles()).toEqual([]);

    shell.answers.set("wireguard_profiles", () => Promise.reject("vault-locked"));
    await reloadWireGuard();
    expect(() => wireGuardRows()).toThrow("wireguard-storage");
    shell.answers.set("wireguard_profiles", () => LIST);
    await reloadWireGuard();
    expect(wireGuardRows().commands).toEqual([
      { id: PROFILE, name: "Office", folderId: FOLDER, command: "198.51.100.7:51820", description: "" },
    ]);
  });

  it("sends sidebar actions in the back end's form and refuses them outside the shell", async () => {
    await organizeWireGuard({ type: "save-folder", create: true, item: { id: FOLDER, name: "Work", serverId: "x" } as never });
    expect(shell.calls.find((call) => call.command === "wireguard_organize")?.args).toEqual({
      action: { type: "save-folder", create: true, item: { id: FOLDER, name: "Work" } },
    });
    shell.inside = false;
    await expect(organizeWireGuard({ type: "delete-command", id: PROFILE })).rejects.toThrow("wireguard-unavailable");
  });
});

describe("editor page", () => {
  it("edits a saved profile without configuration text and shows a deleted one as missing", async () => {
    const { find } = harness(vpnTab(false));
    expect(find<HTMLElement>(".vpn-create-fields").hidden).toBe(true);
    expect(find<HTMLElement>(".vpn-endpoint").textContent).toBe("198.51.100.7:51820");
    expect(find<HTMLSelectElement>("select[name=folderId]").value).toBe(FOLDER);
    shell.answers.set("wireguard_profiles", () => ({ folders: [], profiles: [] }));
    await reloadWireGuard();
    expect(find<HTMLElement>(".vpn-endpoint").textContent).toBe(
      "WireGuard profile is unavailable. Select a profile in the server editor. Direct connection was not attempted.",
    );
    expect(find<HTMLButtonElement>("button[type=submit]").disabled).toBe(true);
    expect(find<HTMLButtonElement>(".vpn-check").disabled).toBe(true);
    const folder = find<HTMLSelectElement>("select[name=folderId]");
    expect(folder.selectedOptions[0]?.textContent).toBe("Folder was deleted — choose another");
  });

  it("shows the check's progress and result, and typing cancels a running check", async () => {
    const pending = deferred("wireguard_check");
    const { find } = harness(vpnTab(true));
    const box = find<HTMLTextAreaElement>("textarea[name=config]");
    box.value = "[Interface]";
    find<HTMLButtonElement>(".vpn-check").click();
    await flush();
    const sent = shell.calls.find((call) => call.command === "wireguard_check")!.args;
    expect(sent.profileId).toBeNull();
    expect(sent.config).toBe("[Interface]");
    lastChannel().deliver({ received: 0, sent: 148, connected: false, finished: false });
    const status = find<HTMLElement>(".vpn-check-status");
    expect(status.hidden).toBe(false);
    expect(status.dataset.state).toBe("checking");
    pending[0]!.resolve({ received: 92, sent: 148, connected: true, finished: true });
    await flush();
    expect(status.dataset.state).toBe("connected");
    expect(find(".vpn-check-message").textContent).toBe("WireGuard check passed");
    expect(find(".vpn-check-traffic").textContent).toBe(trafficText({ received: 92, sent: 148, connected: true, finished: true }).text);

    find<HTMLButtonElement>(".vpn-check").click();
    await flush();
    const second = shell.calls.filter((call) => call.command === "wireguard_check")[1]!.args.requestId;
    box.dispatchEvent(new Event("input"));
    expect(shell.calls.at(-1)).toEqual({ command: "wireguard_check_cancel", args: { requestId: second } });
    expect(status.hidden).toBe(true);
    // A late answer of the cancelled request is not shown.
    lastChannel().deliver({ received: 1, sent: 1, connected: false, finished: false });
    pending[1]!.reject("wireguard-check-cancelled");
    await flush();
    expect(status.hidden).toBe(true);
  });

  it("maps a timed-out check to its text", async () => {
    shell.answers.set("wireguard_check", () => Promise.reject("wireguard-check-timeout"));
    const { find } = harness(vpnTab(true));
    find<HTMLButtonElement>(".vpn-check").click();
    await flush();
    expect(find(".vpn-check-status").getAttribute("data-state")).toBe("error");
    expect(find(".vpn-check-message").textContent).toBe("No WireGuard response. Check the endpoint, keys and UDP access.");
  });

  it("imports with the name as typed, and a cancelled dialog changes nothing", async () => {
    shell.answers.set("wireguard_import", () => null);
    const { find, manager } = harness(vpnTab(true));
    find<HTMLButtonElement>(".vpn-import").click();
    await flush();
    expect(shell.calls.find((call) => call.command === "wireguard_import")?.args).toEqual({ name: "", folderId: null });
    expect(manager.close).not.toHaveBeenCalled();
    expect(find<HTMLElement>(".commands-error").hidden).toBe(true);
  });

  it("hands a new profile to the server editor that asked for it", async () => {
    const server: TabRecord = {
      id: "server-tab",
      title: null,
      kind: "editor",
      editor: { type: "server", entityId: crypto.randomUUID(), create: true, folderId: null, draft: { vpnEnabled: "false" } },
    };
    shell.answers.set("wireguard_save", () => PROFILE);
    const tab = vpnTab(true);
    const { find, manager } = harness(tab, [server]);
    openWireGuardForServer(manager, server.id);
    find<HTMLInputElement>("input[name=name]").value = "Office";
    find<HTMLTextAreaElement>("textarea[name=config]").value = "[Interface]";
    const selected = vi.fn();
    window.addEventListener("kestrovan:vpn-selected", selected);
    find<HTMLFormElement>("form").dispatchEvent(new Event("submit", { cancelable: true }));
    await flush();
    await flush();
    expect(server.editor!.draft).toEqual({ vpnEnabled: "true", wireguardProfileId: PROFILE });
    expect(server.editor!.dirty).toBe(true);
    expect(selected).toHaveBeenCalled();
    expect(manager.close).toHaveBeenCalledWith(tab.id, true);
    expect(manager.select).toHaveBeenCalledWith(server.id);
  });

  it("refuses an unsupported configuration in the alert line", async () => {
    shell.answers.set("wireguard_save", () => Promise.reject("wireguard-unsupported-config"));
    const { find } = harness(vpnTab(true));
    find<HTMLInputElement>("input[name=name]").value = "Hooked";
    find<HTMLTextAreaElement>("textarea[name=config]").value = "[Interface]\nPostUp = x";
    find<HTMLFormElement>("form").dispatchEvent(new Event("submit", { cancelable: true }));
    await flush();
    await flush();
    const alert = find<HTMLElement>(".commands-error");
    expect(alert.hidden).toBe(false);
    expect(alert.textContent).toBe(
      "Unsupported WireGuard configuration. Use one Interface and one Peer, without shell hooks or extra directives.",
    );
  });

  it("names the parser's first fault and its line, and drops it once the text is edited", async () => {
    const refusals = new Map([
      ["[Interface]\nAddress = 10.0.0.2", new CommandRefusal("wireguard-invalid-config", { reason: "bad-network", line: 2 })],
      ["[Interface]\n\n\nTable = off", new CommandRefusal("wireguard-unsupported-config", { reason: "unknown-key", line: 4 })],
      ["[Interface]", new CommandRefusal("wireguard-invalid-key", { reason: "missing", key: "PrivateKey" })],
    ]);
    shell.answers.set("wireguard_save", (args) => Promise.reject(refusals.get(args.config as string)));
    const shown: string[] = [];
    for (const text of refusals.keys()) {
      const { find } = harness(vpnTab(true));
      find<HTMLInputElement>("input[name=name]").value = "Office";
      const config = find<HTMLTextAreaElement>("textarea[name=config]");
      config.value = text;
      find<HTMLFormElement>("form").dispatchEvent(new Event("submit", { cancelable: true }));
      await flush();
      await flush();
      const alert = find<HTMLElement>(".commands-error");
      expect(alert.hidden).toBe(false);
      shown.push(alert.textContent ?? "");
      config.dispatchEvent(new Event("input"));
      expect(alert.hidden).toBe(true);
    }
    expect(shown).toEqual([
      "Line 2: each entry must be an IP address with a prefix length, such as 10.0.0.2/32.",
      "Line 4: this setting is not supported in its section.",
      "The configuration has no PrivateKey setting.",
    ]);
  });

  it("names the fault of a refused check, and keeps the plain text for a detail it does not know", async () => {
    const cases: Array<[CommandRefusal, string]> = [
      [
        new CommandRefusal("wireguard-invalid-config", { reason: "endpoint-port", line: 9 }),
        "Line 9: the endpoint needs a port from 1 to 65535 after the last colon, as in host:51820.",
      ],
      [
        new CommandRefusal("wireguard-invalid-config", { reason: "endpoint-port", line: "9<b>" }),
        "Invalid WireGuard configuration. Check keys, addresses, AllowedIPs, endpoint and MTU (1280–1420).",
      ],
      [
        new CommandRefusal("wireguard-invalid-key", { reason: "missing", key: "c2VjcmV0" }),
        "Invalid WireGuard configuration. Check keys, addresses, AllowedIPs, endpoint and MTU (1280–1420).",
      ],
      [new CommandRefusal("vault-locked", { reason: "bad-key", line: 2 }), "WireGuard profiles are unavailable. Unlock the application and try again."],
    ];
    for (const [refusal, text] of cases) {
      shell.answers.set("wireguard_check", () => Promise.reject(refusal));
      const { find } = harness(vpnTab(true));
      find<HTMLButtonElement>(".vpn-check").click();
      await flush();
      expect(find(".vpn-check-status").getAttribute("data-state")).toBe("error");
      expect(find(".vpn-check-message").textContent).toBe(text);
    }
  });

  it("drops a save error once what it describes is mended: the text edited or checked, the name changed", async () => {
    const cases: Array<{ code: string; mend: "config" | "check" | "name"; goes: boolean }> = [
      { code: "wireguard-invalid-config", mend: "config", goes: true },
      { code: "wireguard-invalid-config", mend: "check", goes: true },
      { code: "wireguard-invalid-config", mend: "name", goes: false },
      { code: "wireguard-duplicate", mend: "name", goes: true },
      { code: "wireguard-duplicate", mend: "config", goes: false },
    ];
    for (const { code, mend, goes } of cases) {
      shell.answers.set("wireguard_save", () => Promise.reject(code));
      shell.answers.set("wireguard_check", () => ({ received: 1, sent: 1, connected: true, finished: true }));
      const { find } = harness(vpnTab(true));
      const name = find<HTMLInputElement>("input[name=name]");
      const config = find<HTMLTextAreaElement>("textarea[name=config]");
      name.value = "Office";
      config.value = "[Interface]\nMTU = 9000";
      find<HTMLFormElement>("form").dispatchEvent(new Event("submit", { cancelable: true }));
      await flush();
      await flush();
      const alert = find<HTMLElement>(".commands-error");
      expect(alert.hidden, code).toBe(false);
      if (mend === "check") find<HTMLButtonElement>(".vpn-check").click();
      else (mend === "name" ? name : config).dispatchEvent(new Event("input"));
      await flush();
      await flush();
      expect(alert.hidden, `${code} after ${mend}`).toBe(goes);
    }
  });
});
