// The server and authorization editor pages in the editor host, with a stand-in tab manager.
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/platform", async () => (await import("../helpers/shell-fake")).platformFake);

import { initializeEditors } from "../../src/editors";
import type { TabManager, TypedSecrets } from "../../src/tabs/core/tab-manager-types";
import type { EditorState, TabRecord } from "../../src/tabs/core/tab-record";
import { shell } from "../helpers/shell-fake";
import { installMemoryLocks } from "../helpers/web-locks";
import { UUID_A, authorization, server, serverLibrary } from "../helpers/library-samples";

interface EditorHarness {
  tabs: TabRecord[];
  manager: TabManager;
  connected: Array<{ tabId: string; fields: unknown; saved: boolean; secrets?: TypedSecrets }>;
  closed: Array<{ tabId: string; force?: boolean }>;
  notify(): void;
}

function editorTab(editor: Partial<EditorState> & Pick<EditorState, "type">, id = "tab-1"): TabRecord {
  return {
    id,
    title: null,
    kind: "editor",
    editor: { entityId: crypto.randomUUID(), create: true, folderId: null, ...editor },
  };
}

function editorHarness(tabs: TabRecord[]): EditorHarness {
  document.body.replaceChildren();
  const container = document.createElement("div");
  container.id = "tab-pages";
  document.body.append(container);
  const listeners = new Set<() => void>();
  let active = tabs[0]?.id;
  const harness: EditorHarness = {
    tabs,
    connected: [],
    closed: [],
    notify: () => {
      for (const listener of [...listeners]) listener();
    },
    manager: {} as TabManager,
  };
  harness.manager = {
    getTabs: () => tabs,
    getActive: () => tabs.find((tab) => tab.id === active),
    select: (tabId: string) => {
      active = tabId;
      harness.notify();
    },
    close: vi.fn(async (tabId: string, force?: boolean) => {
      harness.closed.push({ tabId, force });
      const index = tabs.findIndex((tab) => tab.id === tabId);
      if (index >= 0) tabs.splice(index, 1);
      harness.notify();
    }),
    setTitle: vi.fn((tabId: string, title: string | null) => {
      const tab = tabs.find((entry) => entry.id === tabId);
      if (tab) tab.title = title;
    }),
    onChange: (callback: () => void) => {
      listeners.add(callback);
      callback();
      return () => listeners.delete(callback);
    },
    connectEditor: (tabId: string, fields: unknown, saved: boolean, secrets?: TypedSecrets) => {
      harness.connected.push({ tabId, fields, saved, secrets: secrets ? { ...secrets } : undefined });
      const tab = tabs.find((entry) => entry.id === tabId);
      if (tab) {
        tab.kind = "terminal";
        delete tab.editor;
      }
      harness.notify();
    },
  } as unknown as TabManager;
  return harness;
}

function page(): HTMLElement {
  return document.querySelector("#tab-pages .editor-page") as HTMLElement;
}

function errorText(): string | null {
  const line = page().querySelector(".editor-body > .commands-error") as HTMLElement;
  return line.hidden ? null : line.textContent;
}

function typeInto(selector: string, value: string): HTMLInputElement {
  const field = page().querySelector(selector) as HTMLInputElement;
  field.value = value;
  field.dispatchEvent(new Event("input", { bubbles: true }));
  return field;
}

function choose(selector: string, value: string): void {
  const select = page().querySelector(selector) as HTMLSelectElement;
  select.value = value;
  select.dispatchEvent(new Event("change", { bubbles: true }));
}

function press(label: string): void {
  const button = Array.from(page().querySelectorAll("button")).find((entry) => entry.textContent === label);
  if (!button) throw new Error(`no button ${label}`);
  (button as HTMLButtonElement).click();
}

const settle = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  shell.reset();
  shell.inside = true;
  localStorage.clear();
  localStorage.setItem(SERVERS, serverLibrary([]));
  store([]);
});

const AUTHORIZATIONS = "kestrovan.authorizations.v1";

function store(authorizations: unknown[]): void {
  localStorage.setItem(AUTHORIZATIONS, JSON.stringify({ version: 1, folders: [], authorizations }));
}

function savedArgs(): Array<Record<string, unknown>> {
  return shell.calls.filter((call) => call.command === "authorization_save").map((call) => call.args);
}



describe("authorization editor", () => {
  it("refuses a name of only spaces at the field and an SSH key login without an imported key", async () => {
    const harness = editorHarness([editorTab({ type: "authorization" })]);
    initializeEditors(harness.manager);
    const name = typeInto('input[name="name"]', "   ");
    typeInto('input[name="username"]', "deploy");
    press("Save");
    await settle();
    expect(name.validationMessage).toBe("Fill in this field.");
    typeInto('input[name="name"]', "Deploy");
    choose('select[name="authentication"]', "key");
    press("Save");
    await settle();
    expect(errorText()).toBe("Import SSH key");
    expect(savedArgs()).toEqual([]);
    expect(localStorage.getItem(AUTHORIZATIONS)).toContain('"authorizations":[]');
  });

  it("imports a key, saves it with the passphrase and closes; the passphrase field is emptied by the page", async () => {
    const tab = editorTab({ type: "authorization" });
    const harness = editorHarness([tab]);
    initializeEditors(harness.manager);
    let sent: Record<string, unknown> | undefined;
    shell.answers.set("authorization_pick_key", () => "vault-key:0f8fad5b-d9cb-469f-a165-70867728950e/id_ed25519");
    shell.answers.set("authorization_save", (args) => {
      sent = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
      return null;
    });
    typeInto('input[name="name"]', "Deploy");
    typeInto('input[name="username"]', "deploy");
    choose('select[name="authentication"]', "key");
    const picker = page().querySelector(".editor-key-picker") as HTMLButtonElement;
    expect(picker.hidden).toBe(false);
    picker.click();
    await settle();
    expect(picker.textContent).toBe("id_ed25519");
    expect(tab.editor?.dirty).toBe(true);
    const secret = page().querySelector('input[type="password"]') as HTMLInputElement;
    secret.value = "passphrase";
    press("Save");
    await settle();
    expect(sent).toEqual({
      id: tab.editor?.entityId,
      identity: { username: "deploy", method: "key", keyPath: "vault-key:0f8fad5b-d9cb-469f-a165-70867728950e/id_ed25519" },
      secrets: { password: "", passphrase: "passphrase", sudoPassword: "" },
      source: null,
    });
    expect(harness.closed).toEqual([{ tabId: "tab-1", force: true }]);
    expect(secret.value).toBe("");
    expect(JSON.parse(localStorage.getItem(AUTHORIZATIONS) ?? "{}").authorizations[0].keyPath).toContain("id_ed25519");
    // Closing the page lets go of any key picked and not saved.
    expect(shell.calls.at(-1)).toEqual({ command: "authorization_discard_key", args: { id: tab.editor?.entityId, reference: null } });
  });

  it("keeps the draft when the dialog is cancelled and drops the key path when the method changes", async () => {
    const tab = editorTab({ type: "authorization" });
    const harness = editorHarness([tab]);
    initializeEditors(harness.manager);
    choose('select[name="authentication"]', "key");
    shell.answers.set("authorization_pick_key", () => "vault-key:0f8fad5b-d9cb-469f-a165-70867728950e/id_rsa");
    (page().querySelector(".editor-key-picker") as HTMLButtonElement).click();
    await settle();
    shell.answers.set("authorization_pick_key", () => null);
    (page().querySelector(".editor-key-picker") as HTMLButtonElement).click();
    await settle();
    expect(tab.editor?.draft?.keyPath).toContain("id_rsa");
    choose('select[name="authentication"]', "password");
    choose('select[name="authentication"]', "key");
    expect(tab.editor?.draft?.keyPath).toBe("");
    expect((page().querySelector(".editor-key-picker") as HTMLButtonElement).textContent).toBe("Import SSH key");
  });

  it("shows the key failure text and, outside the shell, the native-only text", async () => {
    const harness = editorHarness([editorTab({ type: "authorization" })]);
    initializeEditors(harness.manager);
    choose('select[name="authentication"]', "key");
    shell.answers.set("authorization_pick_key", () => {
      throw "authorization-unavailable";
    });
    (page().querySelector(".editor-key-picker") as HTMLButtonElement).click();
    await settle();
    expect(errorText()).toBe("Could not import the SSH key. Select a private-key file up to 64 KiB.");
    shell.inside = false;
    (page().querySelector(".editor-key-picker") as HTMLButtonElement).click();
    expect(errorText()).toBe("SSH connections and key selection are available in the Kestrovan application.");
  });

  it("outside the shell saving any authorization fails with the save error and the tab stays", async () => {
    shell.inside = false;
    const harness = editorHarness([editorTab({ type: "authorization" })]);
    initializeEditors(harness.manager);
    typeInto('input[name="name"]', "Deploy");
    typeInto('input[name="username"]', "deploy");
    press("Save");
    await settle();
    expect(errorText()).toBe("Could not save or read the authorization. Check its details and try again.");
    expect(harness.closed).toEqual([]);
  });

  it("shows the saved-secret placeholder while the login is unchanged, and the missing text for a deleted record", async () => {
    store([authorization({ id: UUID_A })]);
    shell.answers.set("authorization_status", () => ({ password: true, passphrase: false, sudoPassword: false }));
    const harness = editorHarness([editorTab({ type: "authorization", entityId: UUID_A, create: false })]);
    initializeEditors(harness.manager);
    await settle();
    const secret = page().querySelector('input[type="password"]') as HTMLInputElement;
    expect(secret.placeholder).toBe("Saved in Kestrovan — leave empty to keep");
    typeInto('input[name="username"]', "other");
    expect(secret.placeholder).toBe("Password");

    const gone = editorHarness([editorTab({ type: "authorization", entityId: crypto.randomUUID(), create: false })]);
    initializeEditors(gone.manager);
    expect(errorText()).toBe("Authorization unavailable. Edit the server and choose another.");
  });
});

const SERVERS = "kestrovan.servers.v1";

function storedServers(): Array<Record<string, unknown>> {
  return JSON.parse(localStorage.getItem(SERVERS) ?? "{}").servers;
}

function box(label: string): HTMLInputElement {
  const span = Array.from(page().querySelectorAll(".editor-checkbox span")).find((entry) => entry.textContent === label);
  return span?.parentElement?.querySelector("input") as HTMLInputElement;
}



describe("server editor", () => {
  it("starts a new server on port 22 with a password login whose password serves sudo", () => {
    const harness = editorHarness([editorTab({ type: "server" })]);
    initializeEditors(harness.manager);
    expect((page().querySelector('input[name="port"]') as HTMLInputElement).value).toBe("22");
    expect((page().querySelector('select[name="authentication"]') as HTMLSelectElement).value).toBe("password");
    expect(page().querySelector(".codex-bookmark-access")).toBeNull();
    box("Switch to root using sudo").click();
    expect(box("Use a different sudo password").checked).toBe(false);
    expect((page().querySelector(".editor-sudo-options") as HTMLElement).hidden).toBe(false);
  });

  it.each([
    ["a host with a protocol prefix", "ssh://web.example.com", "Check the host, port and username. Enter a hostname or IP address without a protocol prefix."],
  ])("refuses %s", async (_name, host, message) => {
    const harness = editorHarness([editorTab({ type: "server" })]);
    initializeEditors(harness.manager);
    typeInto('input[name="host"]', host);
    typeInto('input[name="username"]', "deploy");
    press("Save");
    await settle();
    expect(errorText()).toBe(message);
    expect(storedServers()).toEqual([]);
    // The complaint goes once the host is mended, not at the next save.
    typeInto('input[name="host"]', "web.example");
    expect(errorText()).toBeNull();
  });

  it("gives a host of only spaces the required-field message", async () => {
    const harness = editorHarness([editorTab({ type: "server" })]);
    initializeEditors(harness.manager);
    const host = typeInto('input[name="host"]', "   ");
    typeInto('input[name="username"]', "deploy");
    press("Save");
    await settle();
    expect(host.validationMessage).toBe("Fill in this field.");
  });

  it("saves with the typed password in the vault, never in local storage, and closes", async () => {
    const tab = editorTab({ type: "server" });
    const harness = editorHarness([tab]);
    initializeEditors(harness.manager);
    let sent: Record<string, unknown> | undefined;
    shell.answers.set("credential_save", (args) => {
      sent = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
      return null;
    });
    typeInto('input[name="host"]', "web.example.com");
    typeInto('input[name="username"]', "deploy");
    (page().querySelector('input[type="password"]') as HTMLInputElement).value = "s3cret";
    press("Save");
    await settle();
    expect(sent?.secrets).toEqual({ password: "s3cret", passphrase: "", sudoPassword: "" });
    expect(storedServers()).toHaveLength(1);
    expect(storedServers()[0]).toMatchObject({ id: tab.editor?.entityId, host: "web.example.com", port: 22 });
    expect(localStorage.getItem(SERVERS)).not.toContain("s3cret");
    expect(harness.closed).toEqual([{ tabId: "tab-1", force: true }]);
  });

  it("does not write the server when the vault refuses its password", async () => {
    shell.inside = false;
    const harness = editorHarness([editorTab({ type: "server" })]);
    initializeEditors(harness.manager);
    typeInto('input[name="host"]', "web.example.com");
    typeInto('input[name="username"]', "deploy");
    const secret = page().querySelector('input[type="password"]') as HTMLInputElement;
    secret.value = "s3cret";
    press("Save");
    await settle();
    expect(errorText()).toBe("Unable to access the credential vault. Unlock Kestrovan and try again.");
    expect(storedServers()).toEqual([]);
    expect(secret.value).toBe("s3cret");
  });

  it("connects a new server without saving, handing the typed password over once", async () => {
    const harness = editorHarness([editorTab({ type: "server" })]);
    initializeEditors(harness.manager);
    typeInto('input[name="host"]', "web.example.com");
    typeInto('input[name="username"]', "deploy");
    (page().querySelector('input[type="password"]') as HTMLInputElement).value = "pw";
    press("Connect");
    await settle();
    expect(storedServers()).toEqual([]);
    expect(harness.connected).toHaveLength(1);
    expect(harness.connected[0]).toMatchObject({ saved: false, secrets: { remember: false, password: "pw" } });
    expect(harness.connected[0].secrets?.credentialId).toBeUndefined();
    expect(document.querySelector("#tab-pages .editor-page")).toBeNull();
  });

  it("refuses a server still carrying its own key until an authorization is chosen", async () => {
    localStorage.setItem(SERVERS, serverLibrary([server({ id: "s1", authentication: "key", keyPath: "/home/u/.ssh/id" })]));
    localStorage.setItem(
      "kestrovan.authorizations.v1",
      JSON.stringify({ version: 1, folders: [], authorizations: [authorization({ id: UUID_A, username: "ops", authentication: "key", keyPath: "vault-key:k/id" })] }),
    );
    const harness = editorHarness([editorTab({ type: "server", entityId: "s1", create: false })]);
    initializeEditors(harness.manager);
    const keyChoice = page().querySelector('select[name="authentication"] option[value="key"]') as HTMLOptionElement;
    expect(keyChoice.disabled).toBe(true);
    press("Save");
    await settle();
    expect(errorText()).toBe("Authorization unavailable. Edit the server and choose another.");
    choose('select[name="authentication"]', "saved");
    choose('select[name="authorizationId"]', UUID_A);
    expect(errorText()).toBeNull();
    expect((page().querySelector('input[name="username"]') as HTMLInputElement).value).toBe("ops");
    // A key login has no login password to reuse for sudo.
    box("Switch to root using sudo").click();
    expect(box("Use a different sudo password").closest("label")?.hidden).toBe(true);
    press("Save");
    await settle();
    expect(storedServers()[0]).toMatchObject({ authorizationId: UUID_A, username: "ops", authentication: "key" });
    // The server's own secrets went when it moved to the authorization.
    expect(shell.calls.map((call) => call.command)).toContain("credential_delete");
  });

  it("shows the saved-password placeholder only while the form describes the stored login", async () => {
    localStorage.setItem(SERVERS, serverLibrary([server({ id: "s1" })]));
    shell.answers.set("credential_status", () => ({ password: true, passphrase: false, sudoPassword: false }));
    const harness = editorHarness([editorTab({ type: "server", entityId: "s1", create: false })]);
    initializeEditors(harness.manager);
    await settle();
    const secret = page().querySelector('input[type="password"]') as HTMLInputElement;
    expect(secret.placeholder).toBe("Saved in Kestrovan — leave empty to keep");
    // A saved server carries the agent's access section, hidden while the integration is off.
    expect(page().querySelector<HTMLElement>("fieldset + div > .codex-bookmark-access")?.hidden).toBe(true);
    typeInto('input[name="host"]', "other.test");
    expect(secret.placeholder).toBe("Password");
    typeInto('input[name="host"]', "example.test");
    expect(secret.placeholder).toBe("Saved in Kestrovan — leave empty to keep");
  });

  it("saves the login as an authorization that takes over the server's stored password", async () => {
    localStorage.setItem(SERVERS, serverLibrary([server({ id: "s1", name: "" })]));
    localStorage.setItem("kestrovan.authorizations.v1", JSON.stringify({ version: 1, folders: [], authorizations: [] }));
    let sent: Record<string, unknown> | undefined;
    shell.answers.set("authorization_save", (args) => {
      sent = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
      return null;
    });
    const tab = editorTab({ type: "server", entityId: "s1", create: false });
    const harness = editorHarness([tab]);
    initializeEditors(harness.manager);
    const details = page().querySelector(".editor-save-authorization") as HTMLDetailsElement;
    details.open = true;
    details.dispatchEvent(new Event("toggle"));
    expect((page().querySelector('input[name="authorizationName"]') as HTMLInputElement).value).toBe("deploy");
    press("Save authorization");
    await settle();
    expect(sent).toMatchObject({
      identity: { username: "deploy", method: "password", keyPath: "" },
      secrets: { password: "", passphrase: "", sudoPassword: "" },
      source: { id: "s1", identity: { host: "example.test", port: 22, username: "deploy", method: "password" } },
    });
    expect(tab.editor?.draft?.authentication).toBe("saved");
    expect(tab.editor?.draft?.authorizationId).toBe(sent?.id);
  });
});

describe("editor host", () => {
  it("shows only the active editor's page, hides the pages while the settings tab is active and drops closed pages", async () => {
    const first = editorTab({ type: "authorization" }, "tab-1");
    const second = editorTab({ type: "server" }, "tab-2");
    const settings = { id: "tab-3", title: null, kind: "settings" as const };
    const harness = editorHarness([first, second, settings]);
    initializeEditors(harness.manager);
    const pages = (): HTMLElement[] => Array.from(document.querySelectorAll<HTMLElement>("#tab-pages .editor-page"));
    expect(pages().map((node) => node.hidden)).toEqual([false, true]);
    harness.manager.select("tab-2");
    expect(pages().map((node) => node.hidden)).toEqual([true, false]);
    harness.manager.select("tab-3");
    expect((document.getElementById("tab-pages") as HTMLElement).hidden).toBe(true);
    await harness.manager.close("tab-1");
    expect(pages()).toHaveLength(1);
    // The closed authorization page let go of any key it had picked.
    expect(shell.calls).toContainEqual({ command: "authorization_discard_key", args: { id: first.editor?.entityId, reference: null } });
  });

  it("gives back a key picked after its page was closed", async () => {
    const tab = editorTab({ type: "authorization" });
    const harness = editorHarness([tab]);
    initializeEditors(harness.manager);
    choose('select[name="authentication"]', "key");
    let answer: (value: string) => void = () => undefined;
    shell.answers.set("authorization_pick_key", () => new Promise<string>((resolve) => (answer = resolve)));
    (page().querySelector(".editor-key-picker") as HTMLButtonElement).click();
    await harness.manager.close("tab-1");
    answer("vault-key:0f8fad5b-d9cb-469f-a165-70867728950e/id_ed25519");
    await settle();
    expect(shell.calls.at(-1)).toEqual({
      command: "authorization_discard_key",
      args: { id: tab.editor?.entityId, reference: "vault-key:0f8fad5b-d9cb-469f-a165-70867728950e/id_ed25519" },
    });
  });

  it("keeps typed values in the tab's draft so that a page built again starts from them", () => {
    const tab = editorTab({ type: "server" });
    const harness = editorHarness([tab]);
    initializeEditors(harness.manager);
    typeInto('input[name="host"]', "web.example.com");
    expect(tab.editor?.draft?.host).toBe("web.example.com");
    expect(tab.editor?.dirty).toBe(true);
    const again = editorHarness([tab]);
    initializeEditors(again.manager);
    expect((page().querySelector('input[name="host"]') as HTMLInputElement).value).toBe("web.example.com");
  });
});

describe("command editor", () => {
  const COMMANDS = "kestrovan.commands.v1";

  it("refuses a blank command and control characters, and saves leading spaces as typed", async () => {
    installMemoryLocks();
    const tab = editorTab({ type: "command" });
    const harness = editorHarness([tab]);
    initializeEditors(harness.manager);
    const changed = vi.fn();
    window.addEventListener("kestrovan:commands-changed", changed);
    const command = typeInto('textarea[name="command"]', "   ");
    press("Save");
    await settle();
    expect(command.validationMessage).toBe("Fill in this field.");
    typeInto('textarea[name="command"]', "echo a\u001b[201~rm x");
    press("Save");
    await settle();
    expect(command.validationMessage).toBe("Remove the control characters from the command. Only tabs and line breaks are allowed.");
    expect(localStorage.getItem(COMMANDS)).toBeNull();
    typeInto('textarea[name="command"]', "  df -h\n\tdu -sh .");
    typeInto('input[name="name"]', " Disk ");
    press("Save");
    await vi.waitFor(() => expect(harness.closed).toHaveLength(1));
    expect(JSON.parse(localStorage.getItem(COMMANDS) ?? "").commands).toEqual([
      { id: tab.editor?.entityId, name: "Disk", command: "  df -h\n\tdu -sh .", description: "", folderId: null },
    ]);
    expect(changed).toHaveBeenCalledOnce();
    window.removeEventListener("kestrovan:commands-changed", changed);
  });

  it("offers saved commands but not the one being edited, and Tab completes into the field", async () => {
    installMemoryLocks();
    localStorage.setItem(
      COMMANDS,
      JSON.stringify({
        version: 1,
        folders: [],
        commands: [
          { id: "c1", name: "", command: "gitk --all", description: "", folderId: null },
          { id: "c2", name: "", command: "git status --short", description: "", folderId: null },
        ],
      }),
    );
    const tab = editorTab({ type: "command", entityId: "c2", create: false });
    initializeEditors(editorHarness([tab]).manager);
    const field = page().querySelector('textarea[name="command"]') as HTMLTextAreaElement;
    field.focus();
    typeInto('textarea[name="command"]', "gi");
    const options = () => Array.from(page().querySelectorAll("[role=option] code")).map((code) => code.textContent);
    expect(options()).toEqual(["git", "gitk --all", "git status", "git diff", "git log"]);
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true }));
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true }));
    expect(field.value).toBe("gitk --all");
    expect(tab.editor?.draft?.command).toBe("gitk --all");
    expect(tab.editor?.dirty).toBe(true);
    expect((page().querySelector(".command-completions") as HTMLElement).hidden).toBe(true);
  });
});
