import { beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../helpers/shell-fake";
import { server, serverLibrary } from "../helpers/library-samples";
import { installMemoryLocks } from "../helpers/web-locks";

vi.mock("../../src/platform", async () => (await import("../helpers/shell-fake")).platformFake);

const security = vi.hoisted(() => ({ locked: false }));
vi.mock("../../src/security", () => ({
  isLocked: () => security.locked,
  lockEpoch: () => 0,
  onSecurityChange: () => undefined,
}));

vi.mock("../../src/servers/server-store", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../src/servers/server-store")>();
  return { ...real, changeServers: vi.fn(real.changeServers) };
});

import { createServerAccessTable, folderSwitchState, setFolderRight } from "../../src/codex/access-table";
import { acceptCodexPolicy, codexPolicy, effectiveAccess, readPolicy, resetCodexPolicy } from "../../src/codex/policy-cache";
import { acceptCodexStatus, resetCodexState } from "../../src/codex/state";
import { changeServers, readServers } from "../../src/servers/server-store";
import { storageKeys } from "../../src/storage";

const settle = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

function library(): void {
  localStorage.setItem(
    storageKeys.servers,
    serverLibrary(
      [
        server({ id: "a", name: "Alpha", folderId: "f" }),
        server({ id: "b", name: "", host: "beta.test", folderId: "f" }),
        server({ id: "x", name: "Elsewhere" }),
        server({ id: "c", name: "Gamma", folderId: "f" }),
      ],
      [{ id: "f", name: "Prod" }],
    ),
  );
}

function host() {
  return { openEditor: vi.fn() };
}

async function mount(id: string, isFolder: boolean, editorHost?: ReturnType<typeof host>) {
  const container = document.createElement("div");
  document.body.append(container);
  const dispose = createServerAccessTable(container, id, isFolder, editorHost);
  await settle();
  return { container, dispose };
}

const box = (container: HTMLElement, right: string): HTMLInputElement =>
  [...container.querySelectorAll<HTMLInputElement>("input[data-right]")].find((input) => input.dataset.right === right)!;
const grip = (container: HTMLElement, id: string): HTMLButtonElement =>
  container.querySelector<HTMLButtonElement>(`.folder-server-grip[data-server-id="${id}"]`)!;
const order = (): string[] => readServers().servers.map((entry) => entry.id);
const written = (): Record<string, unknown> | undefined =>
  shell.calls.find((call) => call.command === "codex_set_policy")?.args.value as Record<string, unknown> | undefined;

let stored: Record<string, unknown>;

beforeEach(() => {
  shell.reset();
  shell.inside = true;
  security.locked = false;
  resetCodexPolicy();
  resetCodexState();
  installMemoryLocks();
  localStorage.clear();
  document.body.replaceChildren();
  vi.mocked(changeServers).mockClear();
  library();
  acceptCodexStatus({ enabled: true, shares: [], error: null });
  stored = { folders: [], serverVisibility: { a: true }, serverAsk: { a: false }, approvedCommandIds: ["k"] };
  shell.answers.set("codex_policy", () => structuredClone(stored));
  shell.answers.set("codex_set_policy", (args) => {
    stored = args.value as Record<string, unknown>;
    return null;
  });
});

describe("effective access and folder switches", () => {
  it("decides by the server's entry, then its folder's, then the lists", () => {
    const rules = readPolicy({ folderVisibility: { f: true }, serverVisibility: { off: false }, serverAsk: { quick: false } });
    const cases: Array<[string, string | null, { visible: boolean; withoutAsking: boolean }]> = [
      ["a", "f", { visible: true, withoutAsking: false }],
      ["off", "f", { visible: false, withoutAsking: false }],
      ["quick", "f", { visible: true, withoutAsking: true }],
      ["b", null, { visible: false, withoutAsking: false }],
    ];
    for (const [id, folderId, expected] of cases) expect(effectiveAccess(rules, id, folderId, false), id).toEqual(expected);
  });

  it("shows a folder mixed while its servers differ, and ticking it makes them follow", () => {
    const servers = [
      { id: "a", folderId: "f" },
      { id: "b", folderId: "f" },
      { id: "c", folderId: "g" },
    ];
    const rules = readPolicy({ serverVisibility: { a: true, c: true }, serverAsk: { a: false } });
    expect(folderSwitchState(rules, "f", "visible", servers)).toEqual({ checked: false, mixed: true });
    expect(folderSwitchState(rules, "f", "withoutAsking", servers)).toEqual({ checked: false, mixed: true });
    setFolderRight(rules, "f", "folderVisibility", true, servers);
    expect(rules.folderVisibility).toEqual({ f: true });
    expect(rules.serverVisibility).toEqual({ c: true });
    expect(folderSwitchState(rules, "f", "visible", servers)).toEqual({ checked: true, mixed: false });
    setFolderRight(rules, "f", "folderAsk", false, servers);
    expect(rules.folderAsk).toEqual({ f: true });
    expect(rules.serverAsk).toEqual({});
    expect(folderSwitchState(rules, "f", "withoutAsking", servers)).toEqual({ checked: false, mixed: false });
  });
});

describe("server and folder access table", () => {
  it("lists the folder's servers with switches, grips, edit buttons and the add button", async () => {
    const editors = host();
    const { container } = await mount("f", true, editors);
    const table = container.querySelector("table")!;
    expect(table.className).toBe("codex-access-table folder-access-table");
    expect(container.querySelector("h2")?.textContent).toBe("Codex");
    const rows = [...table.querySelectorAll("tr")].slice(1).map((row) => [
      row.querySelector("th span")!.textContent,
      ...[...row.querySelectorAll("input")].map((input) => (input.indeterminate ? "mixed" : input.checked)),
    ]);
    expect(rows).toEqual([
      ["Access for this folder", "mixed", "mixed"],
      ["Alpha", true, true],
      ["beta.test", false, false],
      ["Gamma", false, false],
    ]);
    expect(box(container, "serverAsk:b").getAttribute("aria-label")).toBe("Skip connection approval: beta.test");
    expect(box(container, "serverAsk:b").disabled).toBe(false);
    expect(grip(container, "b").getAttribute("aria-label")).toBe("Drag to reorder; Alt+Up/Down to move: beta.test");
    const edit = container.querySelectorAll<HTMLButtonElement>("td .toolbar-button");
    expect(edit).toHaveLength(3);
    expect(edit[1]!.getAttribute("aria-label")).toBe("Edit server: beta.test");
    edit[1]!.click();
    const add = container.querySelector<HTMLButtonElement>(".folder-add-server")!;
    expect(add.textContent).toBe("+ New server");
    add.click();
    expect(editors.openEditor.mock.calls).toEqual([
      ["server", "b"],
      ["server", undefined, "f"],
    ]);
  });

  it("shows a hidden server's own ask setting", async () => {
    stored = { serverVisibility: { x: false }, serverAsk: { x: false } };
    const { container } = await mount("x", false);
    expect([box(container, "serverVisibility:x").checked, box(container, "serverAsk:x").checked]).toEqual([false, true]);
    expect(box(container, "serverAsk:x").disabled).toBe(false);
  });

  it("keeps the folder's list without switches while the integration is off, and hides a server's section", async () => {
    acceptCodexStatus({ enabled: false, shares: [], error: null });
    const folder = await mount("f", true, host());
    const table = folder.container.querySelector("table")!;
    expect(table.classList.contains("without-codex")).toBe(true);
    expect(folder.container.querySelector("h2")?.textContent).toBe("Servers");
    expect(table.querySelector(".folder-access-defaults")).toBeNull();
    expect(table.querySelectorAll(".folder-server-grip")).toHaveLength(3);
    expect([...table.querySelectorAll<HTMLElement>(".codex-permission")].every((label) => label.hidden)).toBe(true);
    expect(folder.container.querySelector(".folder-add-server")).not.toBeNull();

    const single = await mount("b", false);
    const section = single.container.querySelector<HTMLElement>(".codex-bookmark-access")!;
    expect(section.hidden).toBe(true);
    acceptCodexStatus({ enabled: true, shares: [], error: null });
    expect(section.hidden).toBe(false);
    expect(section.querySelector("th")?.textContent).toBe("beta.test");
    expect(section.querySelector(".codex-permission span")?.textContent).toBe("Show to Codex");
    single.dispose();
    expect(single.container.childElementCount).toBe(0);
  });

  it("writes the row's field under the lock from a fresh policy, without the read-only ids", async () => {
    // The last column is the switch afterwards. Skipping approval stays ticked for what is
    // hidden from the agent: the two settings are independent.
    const cases: Array<[string, boolean, Record<string, unknown>, boolean]> = [
      ["serverAsk:a", false, { serverAsk: { a: true } }, false],
      ["serverVisibility:b", true, { serverVisibility: { a: true, b: true } }, true],
      ["serverAsk:b", true, { serverVisibility: { a: true }, serverAsk: { a: false, b: false } }, true],
      ["folderVisibility:f", true, { folderVisibility: { f: true }, serverVisibility: {} }, true],
      ["folderAsk:f", true, { folderAsk: { f: false }, serverAsk: {} }, true],
    ];
    for (const [right, ticked, expected, shown] of cases) {
      stored = { serverVisibility: { a: true }, serverAsk: { a: false }, approvedCommandIds: ["k"] };
      shell.calls = [];
      const { container, dispose } = await mount("f", true, host());
      const input = box(container, right);
      input.checked = ticked;
      input.dispatchEvent(new Event("change"));
      await vi.waitFor(() => expect(box(container, right).disabled).toBe(false));
      expect(written(), right).toMatchObject(expected);
      expect(written(), right).not.toHaveProperty("approvedCommandIds");
      expect(shell.calls.map((call) => call.command), right).toEqual(["codex_policy", "codex_policy", "codex_set_policy", "codex_policy"]);
      expect(box(container, right).checked, right).toBe(shown);
      dispose();
    }
  });

  it("refuses changes while locked, while another runs and before the policy is read", async () => {
    const { container } = await mount("f", true, host());
    security.locked = true;
    box(container, "serverVisibility:b").dispatchEvent(new Event("change"));
    await settle();
    expect(written()).toBeUndefined();
    security.locked = false;

    let release: () => void = () => undefined;
    shell.answers.set("codex_policy", () => new Promise((resolve) => (release = () => resolve(structuredClone(stored)))));
    const first = box(container, "serverVisibility:b");
    first.checked = true;
    first.dispatchEvent(new Event("change"));
    expect(box(container, "serverAsk:c").disabled).toBe(true);
    box(container, "serverAsk:c").dispatchEvent(new Event("change"));
    await settle();
    release();
    await vi.waitFor(() => expect(written()).toBeDefined());
    expect(shell.calls.filter((call) => call.command === "codex_set_policy")).toHaveLength(1);
    await settle();
    release();

    shell.calls = [];
    const pending = await mount("b", false);
    const early = box(pending.container, "serverVisibility:b");
    expect(early.disabled).toBe(true);
    early.dispatchEvent(new Event("change"));
    expect(shell.calls.map((call) => call.command)).toEqual(["codex_policy"]);
  });

  it("keeps the cached value and says why when the change fails, and when the first read fails", async () => {
    const { container } = await mount("f", true, host());
    shell.answers.set("codex_set_policy", () => Promise.reject("codex-policy-error"));
    const input = box(container, "serverVisibility:b");
    input.checked = true;
    input.dispatchEvent(new Event("change"));
    await vi.waitFor(() => expect(container.querySelector("[role=status]")?.textContent).toContain("Could not complete the action."));
    expect(box(container, "serverVisibility:b").checked).toBe(false);

    resetCodexPolicy();
    shell.answers.set("codex_policy", () => Promise.reject("vault-locked"));
    const failed = await mount("b", false);
    expect(failed.container.querySelector("[role=status]")?.textContent).toContain("Could not complete the action.");
    expect(box(failed.container, "serverVisibility:b").disabled).toBe(true);
    acceptCodexPolicy({ servers: ["b"] });
    expect(box(failed.container, "serverVisibility:b").checked).toBe(true);
    expect(box(failed.container, "serverVisibility:b").disabled).toBe(true);
    expect(codexPolicy().servers).toEqual(["b"]);
  });
});

describe("reordering the folder's servers", () => {
  it("moves by Alt+Up/Down on a grip", async () => {
    const cases: Array<[string, "ArrowUp" | "ArrowDown", string | null | undefined, string[]]> = [
      ["a", "ArrowDown", "c", ["b", "x", "a", "c"]],
      ["b", "ArrowDown", null, ["a", "x", "c", "b"]],
      ["c", "ArrowDown", undefined, ["a", "b", "x", "c"]],
      ["a", "ArrowUp", undefined, ["a", "b", "x", "c"]],
      ["c", "ArrowUp", "b", ["a", "c", "b", "x"]],
    ];
    for (const [id, key, beforeId, expected] of cases) {
      library();
      vi.mocked(changeServers).mockClear();
      const { container, dispose } = await mount("f", true, host());
      const event = new KeyboardEvent("keydown", { key, altKey: true, cancelable: true, bubbles: true });
      grip(container, id).dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
      await settle();
      const label = `${key} on ${id}`;
      if (beforeId === undefined) expect(changeServers, label).not.toHaveBeenCalled();
      else expect(changeServers, label).toHaveBeenCalledWith({ type: "move-server", id, folderId: "f", beforeId });
      expect(order(), label).toEqual(expected);
      if (beforeId !== undefined) expect(document.activeElement, label).toBe(grip(container, id));
      dispose();
    }
  });

  it("marks the drop position and moves before or after the row dropped on", async () => {
    const { container } = await mount("f", true, host());
    const row = (id: string): HTMLTableRowElement => grip(container, id).closest("tr")!;
    const drag = (type: string, target: HTMLElement, clientY = 0): MouseEvent => {
      const event = new MouseEvent(type, { bubbles: true, cancelable: true, clientY });
      target.dispatchEvent(event);
      return event;
    };
    const place = (target: HTMLElement): void => {
      target.getBoundingClientRect = () => ({ top: 100, height: 20, bottom: 120, left: 0, right: 0, width: 0, x: 0, y: 100, toJSON: () => ({}) });
    };

    drag("dragstart", grip(container, "a"));
    drag("dragover", row("a"), 105);
    expect(row("a").className).toBe("");
    place(row("b"));
    expect(drag("dragover", row("b"), 115).defaultPrevented).toBe(true);
    expect(row("b").classList.contains("drop-after")).toBe(true);
    drag("dragover", row("b"), 105);
    expect(row("b").classList.contains("drop-before")).toBe(true);
    expect(row("b").classList.contains("drop-after")).toBe(false);
    drag("dragleave", row("b"));
    expect(container.querySelectorAll(".drop-before, .drop-after")).toHaveLength(0);
    drag("drop", row("b"), 115);
    await vi.waitFor(() => expect(order()).toEqual(["b", "x", "a", "c"]));
    expect(changeServers).toHaveBeenLastCalledWith({ type: "move-server", id: "a", folderId: "f", beforeId: "c" });

    await settle();
    drag("dragstart", grip(container, "a"));
    place(row("c"));
    drag("drop", row("c"), 115);
    await vi.waitFor(() => expect(order()).toEqual(["b", "x", "c", "a"]));
    expect(changeServers).toHaveBeenLastCalledWith({ type: "move-server", id: "a", folderId: "f", beforeId: null });

    await settle();
    drag("dragstart", grip(container, "c"));
    place(row("b"));
    drag("drop", row("b"), 105);
    await vi.waitFor(() => expect(order()).toEqual(["c", "b", "x", "a"]));
    expect(changeServers).toHaveBeenLastCalledWith({ type: "move-server", id: "c", folderId: "f", beforeId: "b" });

    await settle();
    vi.mocked(changeServers).mockClear();
    drag("dragstart", grip(container, "b"));
    drag("drop", row("b"), 105);
    drag("dragend", grip(container, "b"));
    await settle();
    expect(changeServers).not.toHaveBeenCalled();
  });

  it("refuses to reorder while locked and shows the storage error when the move fails", async () => {
    const { container } = await mount("f", true, host());
    security.locked = true;
    grip(container, "a").dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", altKey: true, bubbles: true }));
    await settle();
    expect(changeServers).not.toHaveBeenCalled();
    security.locked = false;
    vi.mocked(changeServers).mockRejectedValueOnce("storage-unavailable");
    grip(container, "a").dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", altKey: true, bubbles: true }));
    await vi.waitFor(() => expect(container.querySelector("[role=status]")?.textContent).toBe(
      "Could not load or save servers. Your existing library has not been overwritten.",
    ));
    expect(order()).toEqual(["a", "b", "x", "c"]);
  });
});
