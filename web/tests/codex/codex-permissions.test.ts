import { beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../helpers/shell-fake";
import { command, commandLibrary, server, serverLibrary } from "../helpers/library-samples";
import { installMemoryLocks } from "../helpers/web-locks";

vi.mock("../../src/platform", async () => (await import("../helpers/shell-fake")).platformFake);

const dialog = vi.hoisted(() => ({ answer: true, asked: 0 }));
vi.mock("../../src/widgets/confirm-dialog", () => ({
  confirmAction: () => {
    dialog.asked += 1;
    return Promise.resolve(dialog.answer);
  },
}));

import { createCodexPermissions, setCodexCatalogPublisher } from "../../src/codex/permissions";
import { initializeCodexSettings } from "../../src/codex/settings-section";
import { acceptCodexStatus } from "../../src/codex/state";
import { acceptCodexPolicy, effectiveAccess, readPolicy, resetCodexPolicy } from "../../src/codex/policy-cache";
import { storageKeys } from "../../src/storage";

function mount(): HTMLElement {
  const container = document.createElement("div");
  document.body.append(container);
  createCodexPermissions(container);
  return container;
}

beforeEach(() => {
  shell.reset();
  shell.inside = true;
  dialog.answer = true;
  dialog.asked = 0;
  resetCodexPolicy();
  installMemoryLocks();
  localStorage.clear();
  document.body.replaceChildren();
});

describe("effective access", () => {
  it("lets a server's own setting win over its folder's, and a folder's over the allow lists", () => {
    const policy = readPolicy({
      servers: ["listed"],
      folders: ["f1", "f2"],
      folderVisibility: { f2: false },
      serverVisibility: { hidden: false },
      folderAsk: { f1: false },
      serverAsk: { asks: true },
    });
    const cases: Array<[string, string | null, boolean, { visible: boolean; withoutAsking: boolean }]> = [
      ["f1", null, true, { visible: true, withoutAsking: true }],
      ["f2", null, true, { visible: false, withoutAsking: false }],
      ["in-f1", "f1", false, { visible: true, withoutAsking: true }],
      ["asks", "f1", false, { visible: true, withoutAsking: false }],
      // Hidden, yet the folder's ask setting still holds for it.
      ["hidden", "f1", false, { visible: false, withoutAsking: true }],
      ["in-f2", "f2", false, { visible: false, withoutAsking: false }],
      ["listed", null, false, { visible: true, withoutAsking: false }],
      ["other", null, false, { visible: false, withoutAsking: false }],
    ];
    for (const [id, folderId, isFolder, expected] of cases) expect(effectiveAccess(policy, id, folderId, isFolder), id).toEqual(expected);
  });
});

describe("codex permissions", () => {
  it("shows visible folders and servers read-only, and a hint without saved servers", () => {
    const container = mount();
    expect(container.querySelector(".codex-server-overview")?.textContent).toContain("No saved folders or servers are shared with Codex.");
    expect(container.querySelector<HTMLElement>(".codex-bulk-actions + .settings-hint")!.hidden).toBe(false);
    expect([...container.querySelectorAll<HTMLButtonElement>(".codex-bulk-actions button")].map((button) => button.disabled)).toEqual([
      true,
      true,
      false,
    ]);
    localStorage.setItem(
      storageKeys.servers,
      serverLibrary(
        [server({ id: "s1", name: "", host: "db.test", folderId: "f1" }), server({ id: "s2", name: "Web" }), server({ id: "s3", name: "Off" })],
        [{ id: "f1", name: "Prod" }],
      ),
    );
    acceptCodexPolicy({ folders: ["f1"], servers: ["s2"], serverAsk: { s2: false } });
    const rows = [...container.querySelectorAll(".codex-access-table tr")].slice(1).map((row) => [
      row.querySelector("th")!.textContent,
      row.querySelector("th")!.className,
      ...[...row.querySelectorAll("input")].map((box) => box.checked && box.disabled),
    ]);
    expect(rows).toEqual([
      ["Prod", "", true, false],
      ["db.test", "codex-overview-member", true, false],
      ["Web", "", true, true],
    ]);
  });

  it("counts approved commands per folder while only approved commands may run", () => {
    localStorage.setItem(
      storageKeys.commands,
      commandLibrary(
        [command({ id: "c1", folderId: "k1" }), command({ id: "c2", folderId: "k1" }), command({ id: "c3", folderId: "k1" })],
        [{ id: "k1", name: "Deploy" }],
      ),
    );
    const container = mount();
    acceptCodexPolicy({ commandOnly: true, saveCommands: true, commandFolders: ["k1"], approvedCommandIds: ["c1", "c3"] });
    const save = container.querySelector<HTMLInputElement>("[data-permission='saveCommands:']")!;
    expect([save.checked, save.disabled]).toEqual([true, true]);
    expect(container.querySelector(".codex-command-folder small")?.textContent).toBe("Approved: 2 of 3");
    expect(container.querySelector<HTMLInputElement>("[data-permission='commandFolder:k1']")!.checked).toBe(true);
  });

  it("writes a flag back without the read-only ids and keeps focus on the control", async () => {
    const container = mount();
    const stored = { saveCommands: false, commandOnly: false, approvedCommandIds: ["c1"] };
    shell.answers.set("codex_policy", () => stored);
    const box = container.querySelector<HTMLInputElement>("[data-permission='saveCommands:']")!;
    box.focus();
    box.click();
    await vi.waitFor(() => expect(shell.calls.some((call) => call.command === "codex_set_policy")).toBe(true));
    expect(shell.calls.find((call) => call.command === "codex_set_policy")?.args).toEqual({
      value: { saveCommands: true, commandOnly: false },
    });
    await vi.waitFor(() => expect((document.activeElement as HTMLElement).dataset.permission).toBe("saveCommands:"));
  });

  it("publishes the catalogue before approving a folder", async () => {
    localStorage.setItem(storageKeys.commands, commandLibrary([command({ folderId: "k1" })], [{ id: "k1", name: "Deploy" }]));
    const order: string[] = [];
    setCodexCatalogPublisher(async () => {
      order.push("catalog");
    });
    shell.answers.set("codex_command_folder", () => {
      order.push("folder");
      return null;
    });
    const container = mount();
    acceptCodexPolicy({ commandOnly: true });
    container.querySelector<HTMLButtonElement>("[data-permission='approveFolder:k1']")!.click();
    await vi.waitFor(() => expect(order).toEqual(["catalog", "folder"]));
    expect(shell.calls.find((call) => call.command === "codex_command_folder")?.args).toEqual({ folderId: "k1", allow: true });
  });

  it("asks before skipping approval for all, and revokes with empty lists", async () => {
    localStorage.setItem(storageKeys.servers, serverLibrary([server({ id: "s1" }), server({ id: "s2", folderId: "f1" })], [{ id: "f1", name: "Prod" }]));
    const container = mount();
    const [, automatic, revoke] = [...container.querySelectorAll<HTMLButtonElement>(".codex-bulk-actions button")];
    dialog.answer = false;
    automatic!.click();
    await vi.waitFor(() => expect(dialog.asked).toBe(1));
    expect(shell.calls).toHaveLength(0);
    dialog.answer = true;
    automatic!.click();
    await vi.waitFor(() => expect(container.querySelector("[role=status]")?.textContent).toBe("Permissions updated."));
    expect(shell.calls.find((call) => call.command === "codex_bulk_policy")?.args).toEqual({
      action: "automatic_all",
      serverIds: ["s1"],
      folderIds: ["f1"],
    });
    revoke!.click();
    await vi.waitFor(() =>
      expect(container.querySelector("[role=status]")?.textContent).toBe("All Codex access revoked, including shared tabs and pending requests."),
    );
    expect(shell.calls.filter((call) => call.command === "codex_bulk_policy").at(-1)?.args).toEqual({
      action: "revoke_all",
      serverIds: [],
      folderIds: [],
    });
  });

  it("builds the section over unreadable libraries, shows why, and shows the rows once they read again", () => {
    localStorage.setItem(storageKeys.servers, "{");
    localStorage.setItem(storageKeys.commands, JSON.stringify({ version: 1, folders: [], commands: [{}] }));
    acceptCodexStatus({ enabled: true, shares: [], error: null });
    const container = document.createElement("section");
    document.body.append(container);
    expect(() => initializeCodexSettings(container)).not.toThrow();
    const overview = (): string => container.querySelector(".codex-server-overview")!.textContent!;
    expect(overview()).toContain("Could not load or save servers.");
    expect([...container.querySelectorAll<HTMLButtonElement>(".codex-bulk-actions button")].map((button) => button.disabled)).toEqual([
      true,
      true,
      false,
    ]);
    acceptCodexPolicy({ commandOnly: true, folders: ["f1"] });
    expect(container.querySelector(".codex-permission-list")?.textContent).toContain("Could not load or save commands.");

    localStorage.setItem(storageKeys.servers, serverLibrary([server({ id: "s1", name: "Web", folderId: "f1" })], [{ id: "f1", name: "Prod" }]));
    localStorage.setItem(storageKeys.commands, commandLibrary([command({ folderId: "k1" })], [{ id: "k1", name: "Deploy" }]));
    acceptCodexPolicy({ commandOnly: true, folders: ["f1"] });
    expect(overview()).not.toContain("Could not load");
    expect([...container.querySelectorAll(".codex-server-overview th[scope=row]")].map((cell) => cell.textContent)).toEqual(["Prod", "Web"]);
    expect(container.querySelector(".codex-command-folder")?.textContent).toContain("Deploy");
  });
});
