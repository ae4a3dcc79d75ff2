// The editor host with the real tab manager: every kind of editor page, through opening,
// saving, cancelling and tab switches, leaves exactly one page per editor tab, and only the
// active tab's page is shown.
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/platform", async () => (await import("../helpers/shell-fake")).platformFake);
vi.mock("../../src/widgets/confirm-dialog", () => ({ confirmAction: () => Promise.resolve(true) }));

import { initializeEditors, registerEditorBuilder } from "../../src/editors";
import { createServerFolderEditor } from "../../src/editors/server-folder-editor";
import { createTabStrip } from "../../src/tabs/tab-manager";
import type { TabManager } from "../../src/tabs/core/tab-manager-types";
import type { EditorType } from "../../src/tabs/core/tab-record";
import { isEditorTab } from "../../src/tabs/core/tab-record";
import { reloadWireGuard } from "../../src/wireguard";
import { createWireGuardEditor } from "../../src/wireguard/wireguard-editor";
import { renderShellSkeleton } from "../helpers/sessions-fakes";
import { serverLibrary } from "../helpers/library-samples";
import { shell } from "../helpers/shell-fake";

const settle = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

function pages(): HTMLElement[] {
  return Array.from(document.querySelectorAll<HTMLElement>("#tab-pages > .editor-page"));
}

// One page per editor tab; the active editor tab's page is the only one shown.
function expectOnePagePerEditorTab(tabs: TabManager, step: string): void {
  const editors = tabs.getTabs().filter(isEditorTab);
  expect(pages(), step).toHaveLength(editors.length);
  const active = tabs.getActive();
  const shown = pages().filter((page) => !page.hidden);
  expect(shown, step).toHaveLength(active && isEditorTab(active) ? 1 : 0);
}

function shownPage(): HTMLElement {
  const page = pages().find((node) => !node.hidden);
  if (!page) throw new Error("no editor page is shown");
  return page;
}

function type(name: string, value: string): void {
  const field = shownPage().querySelector(`[name="${name}"]`) as HTMLInputElement;
  field.value = value;
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

function pressButton(label: string): void {
  const button = Array.from(shownPage().querySelectorAll("button")).find((entry) => entry.textContent === label);
  if (!button) throw new Error(`no button ${label}`);
  button.click();
}

const kinds: Array<{ kind: EditorType; fields: Record<string, string>; save: string }> = [
  { kind: "server", fields: { host: "db.example", username: "ops" }, save: "Save" },
  { kind: "command", fields: { command: "uptime" }, save: "Save" },
  { kind: "authorization", fields: { name: "Ops", username: "ops" }, save: "Save" },
  { kind: "server-folder", fields: { name: "Production" }, save: "Save" },
  { kind: "vpn", fields: { name: "Office" }, save: "Save" },
];

beforeEach(async () => {
  shell.reset();
  shell.inside = true;
  localStorage.clear();
  localStorage.setItem("kestrovan.servers.v1", serverLibrary([]));
  shell.answers.set("wireguard_profiles", () => ({ folders: [], profiles: [] }));
  await reloadWireGuard();
  registerEditorBuilder("server-folder", createServerFolderEditor);
  registerEditorBuilder("vpn", createWireGuardEditor);
  renderShellSkeleton();
});

describe("editor host with the tab manager", () => {
  it.each(kinds)("keeps one page per $kind editor tab, hidden while a terminal tab is active", async ({ kind, fields, save }) => {
    const tabs = createTabStrip("<svg></svg>");
    initializeEditors(tabs);
    const terminal = tabs.getActive()?.id as string;
    (document.getElementById("new-terminal") as HTMLButtonElement).click();

    tabs.openEditor(kind);
    expectOnePagePerEditorTab(tabs, "opened");
    const editorId = tabs.getActive()?.id as string;
    tabs.select(terminal);
    expectOnePagePerEditorTab(tabs, "terminal tab after opening");

    tabs.select(editorId);
    for (const [name, value] of Object.entries(fields)) type(name, value);
    pressButton(save);
    await settle();
    await settle();
    expectOnePagePerEditorTab(tabs, "saved");

    // A second editor of the kind, cancelled after a change.
    tabs.openEditor(kind);
    expectOnePagePerEditorTab(tabs, "opened again");
    const [name, value] = Object.entries(fields)[0] as [string, string];
    type(name, `${value} 2`);
    pressButton("Cancel");
    await settle();
    expectOnePagePerEditorTab(tabs, "cancelled");

    tabs.select(terminal);
    expectOnePagePerEditorTab(tabs, "terminal tab at the end");
    for (const tab of tabs.getTabs().filter(isEditorTab)) await tabs.close(tab.id, true);
    expect(pages()).toHaveLength(0);
  });
});
