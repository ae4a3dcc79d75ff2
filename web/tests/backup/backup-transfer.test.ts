import { beforeEach, describe, expect, it, vi } from "vitest";
import { translate } from "../../src/i18n";
import { storageKeys } from "../../src/storage";
import { UUID_A, UUID_B, authorization, authorizationLibrary, server, serverLibrary } from "../helpers/library-samples";
import { shell } from "../helpers/shell-fake";
import { installMemoryLocks } from "../helpers/web-locks";

vi.mock("../../src/platform", async () => (await import("../helpers/shell-fake")).platformFake);
// Each test loads the modules afresh, which is slow on a busy machine.
vi.setConfig({ testTimeout: 30000 });

const security = vi.hoisted(() => ({ locked: false, subscribers: [] as Array<() => void> }));
vi.mock("../../src/security", () => ({
  isLocked: () => security.locked,
  onSecurityChange: (subscriber: () => void) => security.subscribers.push(subscriber),
}));

type Checkpoints = typeof import("../../src/backup/checkpoints");
type Transfer = typeof import("../../src/settings/transfer-section");

async function load(): Promise<{ checkpoints: Checkpoints; transfer: Transfer }> {
  vi.resetModules();
  return {
    checkpoints: await import("../../src/backup/checkpoints"),
    transfer: await import("../../src/settings/transfer-section"),
  };
}

function completeStorage(): void {
  const empty = (items: string) => JSON.stringify({ version: 1, folders: [], [items]: [] });
  localStorage.setItem(storageKeys.servers, JSON.stringify({ version: 1, folders: [], servers: [server()] }));
  localStorage.setItem(storageKeys.commands, empty("commands"));
  localStorage.setItem(storageKeys.authorizations, empty("authorizations"));
}

const flush = async (): Promise<void> => {
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};
const called = (command: string) => shell.calls.filter((call) => call.command === command);

beforeEach(() => {
  shell.reset();
  shell.inside = true;
  security.locked = false;
  security.subscribers = [];
  localStorage.clear();
  document.body.replaceChildren();
  installMemoryLocks();
});

describe("automatic checkpoints", () => {
  it("hands over the document with the keys that hold a value, and coalesces triggers", async () => {
    const { checkpoints } = await load();
    completeStorage();
    let release: () => void = () => undefined;
    shell.answers.set("automatic_backup_checkpoint", () => new Promise<null>((resolve) => (release = () => resolve(null))));
    await checkpoints.startAutomaticCheckpoints();
    await flush();
    for (let i = 0; i < 5; i += 1) shell.emit("automatic-backup-needed", null);
    release();
    await flush();
    release();
    await flush();
    const passes = called("automatic_backup_checkpoint");
    expect(passes).toHaveLength(2);
    expect(passes[0].args.present).toEqual([storageKeys.authorizations, storageKeys.commands, storageKeys.servers]);
    expect(JSON.parse(passes[0].args.metadata as string).format).toBe("kestrovan.backup-data");
    expect(called("credential_migrate")[0].args.ids).toEqual([server().id]);
    expect(checkpoints.lastCheckpointFailed()).toBe(false);
  });

  it("marks a failed pass and does nothing while locked", async () => {
    const { checkpoints } = await load();
    localStorage.setItem(storageKeys.servers, "not json");
    const passes: number[] = [];
    checkpoints.onCheckpointPass(() => passes.push(1));
    checkpoints.triggerCheckpoint();
    await flush();
    expect(checkpoints.lastCheckpointFailed()).toBe(true);
    expect(passes).toHaveLength(1);
    expect(called("automatic_backup_checkpoint")).toHaveLength(0);
    security.locked = true;
    checkpoints.triggerCheckpoint();
    await flush();
    expect(passes).toHaveLength(1);
  });
});

describe("the automatic copies block", () => {
  it("shows the count, the recovered notice and the native-only state", async () => {
    await load();
    const { createAutomaticCopiesStatus } = await import("../../src/backup/automatic-copies");
    shell.answers.set("automatic_backup_status", () => ({ count: 3, latest: Date.UTC(2026, 0, 2), recovered: true }));
    const section = document.createElement("section");
    section.append(document.createElement("h1"));
    document.body.append(section);
    createAutomaticCopiesStatus(section);
    await flush();
    const block = section.querySelector(".automatic-backup")!;
    expect(section.children[1]).toBe(block);
    expect(block.querySelector("[data-auto-count]")!.textContent).toContain("3");
    const notice = block.querySelector<HTMLElement>(".automatic-backup-notice")!;
    expect(notice.hidden).toBe(false);
    expect(notice.textContent).toBe(translate("automaticBackupRecoveredShort"));

    shell.inside = false;
    const outside = document.createElement("section");
    createAutomaticCopiesStatus(outside);
    expect(outside.querySelector("[data-auto-latest]")!.textContent).toBe(translate("automaticBackupNativeOnly"));
    expect(outside.querySelector<HTMLButtonElement>(".automatic-backup button")!.disabled).toBe(true);
  });
});

describe("the transfer section", () => {
  async function mount(): Promise<HTMLElement> {
    const { transfer } = await load();
    const container = document.createElement("section");
    container.id = "settings-transfer";
    document.body.append(container);
    transfer.mountTransferSection(container);
    await flush();
    return container;
  }
  const click = (selector: string) => document.querySelector<HTMLButtonElement>(selector)!.click();
  const message = (kind: string) => document.getElementById(`${kind}-transfer-message`)!;

  it("shows the chosen kind only and the password for the backup", async () => {
    const container = await mount();
    const kind = container.querySelector<HTMLSelectElement>("#transfer-kind")!;
    expect(document.getElementById("transfer-backup")!.hidden).toBe(false);
    expect(document.getElementById("transfer-servers")!.hidden).toBe(true);
    kind.value = "servers";
    kind.dispatchEvent(new Event("change"));
    expect(document.getElementById("transfer-servers")!.hidden).toBe(false);
    expect(container.querySelector<HTMLElement>(".backup-password")!.hidden).toBe(true);
    expect(container.querySelector("h1")!.textContent).toBe(translate("transferTitle"));
  });

  it("exports and imports server files through the dialogs", async () => {
    completeStorage();
    await mount();
    shell.answers.set("export_library_file", () => true);
    click("#servers-export-file");
    await flush();
    const exported = called("export_library_file")[0].args;
    expect(exported.kind).toBe("servers");
    expect(JSON.parse(exported.contents as string).format).toBe("kestrovan.servers");
    expect(message("servers").textContent).toBe(translate("commandExportSuccess"));

    shell.answers.set("import_library_file", () => "{}");
    click("#servers-import-file");
    await flush();
    expect(message("servers").textContent).toBe(translate("invalidServerFile"));
    shell.answers.set("import_library_file", () => {
      throw "library-file-too-large";
    });
    click("#servers-import-file");
    await flush();
    expect(message("servers").textContent).toBe(translate("commandFileTooLarge"));
  });

  it("exports a bound server with its authorization's user name and method, a server whose authorization is gone as stored", async () => {
    completeStorage();
    localStorage.setItem(
      storageKeys.servers,
      serverLibrary([
        server({ id: "s1", name: "Bound", username: "old", authentication: "key", authorizationId: UUID_A }),
        server({ id: "s2", name: "Orphan", username: "kept", authentication: "key", authorizationId: UUID_B }),
      ]),
    );
    localStorage.setItem(storageKeys.authorizations, authorizationLibrary([authorization({ id: UUID_A, username: "ada" })]));
    await mount();
    shell.answers.set("export_library_file", () => true);
    click("#servers-export-file");
    await flush();
    const file = JSON.parse(called("export_library_file")[0].args.contents as string);
    const shown = (entry: Record<string, unknown>) => [entry.name, entry.username, entry.authentication];
    expect(file.servers.map(shown)).toEqual([
      ["Bound", "ada", "password"],
      ["Orphan", "kept", "key"],
    ]);

    // Authorizations that cannot be read: every server as stored.
    localStorage.setItem(storageKeys.authorizations, "not json");
    click("#servers-export-file");
    await flush();
    const again = JSON.parse(called("export_library_file")[1].args.contents as string);
    expect(again.servers.map(shown)[0]).toEqual(["Bound", "old", "key"]);
  });

  it("previews a protected backup with the typed password, then empties it", async () => {
    completeStorage();
    await mount();
    const password = document.querySelector<HTMLInputElement>("#backup-password")!;
    password.value = "secret words";
    shell.answers.set("backup_preview", () => {
      throw "backup-password-or-damage";
    });
    click("#backup-import-file");
    await flush();
    expect(called("backup_cancel")).toHaveLength(1);
    expect(called("backup_preview")[0].args.password).toBe("secret words");
    expect(password.value).toBe("");
    expect(message("backup").textContent).toBe(translate("backupPasswordError"));

    password.value = "short";
    click("#backup-export-file");
    await flush();
    expect(message("backup").textContent).toBe(translate("backupPasswordLength"));
    expect(called("backup_export")).toHaveLength(0);
  });

  it("asks for the password before a backup file is chosen, as after an export", async () => {
    completeStorage();
    await mount();
    const password = document.querySelector<HTMLInputElement>("#backup-password")!;
    password.value = "secret words";
    shell.answers.set("backup_export", () => true);
    click("#backup-export-file");
    await flush();
    expect(called("backup_export")).toHaveLength(1);
    expect(password.value).toBe("");

    click("#backup-import-file");
    await flush();
    expect(called("backup_preview")).toHaveLength(0);
    expect(message("backup").textContent).toBe(translate("backupPasswordNeeded"));
    expect(document.activeElement).toBe(password);
  });

  it("refuses a restore while another block holds a draft", async () => {
    completeStorage();
    await mount();
    const metadata = JSON.stringify({
      format: "kestrovan.backup-data",
      version: 1,
      preferences: { language: "system", terminal: { font: "system", fontSize: 14 }, layout: { leftSidebar: false, rightSidebar: false, statusBar: false } },
      commands: { version: 1, folders: [], commands: [] },
      servers: { version: 1, folders: [], servers: [] },
      authorizations: { version: 1, folders: [], authorizations: [] },
    });
    shell.answers.set("backup_preview", () => ({ token: "t", metadata }));
    document.querySelector<HTMLInputElement>("#backup-password")!.value = "secret words";
    click("#backup-import-file");
    await flush();
    expect(document.getElementById("backup-import-summary")!.textContent).toContain("0");
    document.querySelector<HTMLTextAreaElement>("#servers-json-input")!.value = "draft";
    click("#backup-confirm-import");
    await flush();
    expect(message("backup").textContent).toBe(translate("backupCloseWork"));
    expect(called("backup_restore")).toHaveLength(0);

    // Tried again with the draft gone: the confirmation shows without the old refusal.
    document.querySelector<HTMLTextAreaElement>("#servers-json-input")!.value = "";
    click("#backup-confirm-import");
    await flush();
    expect(document.querySelector("dialog")?.textContent).toContain(translate("backupRestoreConfirm"));
    expect(message("backup").textContent).toBe("");
  });

  it("outside the application says file actions need the app", async () => {
    shell.inside = false;
    await mount();
    click("#servers-import-file");
    await flush();
    expect(message("servers").textContent).toBe(translate("commandFileNativeOnly"));
  });
});
