import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/platform", async () => (await import("../helpers/shell-fake")).platformFake);

import {
  changeAuthorizations,
  readAuthorizations,
  removeOrphanedAuthorizationSecrets,
  resolveAuthorization,
} from "../../src/authorizations/authorization-store";
import { saveAuthorizationsFromSidebar } from "../../src/authorizations/authorizations-sidebar";
import { shell } from "../helpers/shell-fake";
import { UUID_A, UUID_B, UUID_C, authorization, server } from "../helpers/library-samples";

const KEY = "kestrovan.authorizations.v1";
const FOLDER = "9b2f4c1e-6a7d-4e8b-9c0d-1e2f3a4b5c6d";
let log: string[];

function store(authorizations: unknown[], folders: unknown[] = []): void {
  localStorage.setItem(KEY, JSON.stringify({ version: 1, folders, authorizations }));
}

beforeEach(() => {
  shell.reset();
  shell.inside = true;
  localStorage.clear();
  log = [];
  const setItem = Storage.prototype.setItem;
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
    if (key === KEY) log.push("write");
    setItem.call(this, key, value);
  });
  for (const command of ["authorization_delete", "authorization_save"]) {
    shell.answers.set(command, (args) => {
      log.push(`${command}:${String(args.id)}`);
      return null;
    });
  }
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("authorization store", () => {
  it("deletes the vault records of a deleted folder's authorizations after one write", async () => {
    store(
      [authorization({ id: UUID_A, folderId: FOLDER }), authorization({ id: UUID_B }), authorization({ id: UUID_C, folderId: FOLDER })],
      [{ id: FOLDER, name: "Keys" }],
    );
    log.length = 0;
    await changeAuthorizations({ type: "delete-folder", id: FOLDER });
    expect(log).toEqual(["write", `authorization_delete:${UUID_A}`, `authorization_delete:${UUID_C}`]);
  });

  it("says when a deleted authorization's vault record stayed, and removes it on a later pass", async () => {
    store([authorization({ id: UUID_A }), authorization({ id: UUID_B })]);
    shell.answers.set("authorization_delete", () => {
      throw "backup-pending";
    });
    await expect(saveAuthorizationsFromSidebar({ type: "delete-command", id: UUID_A })).rejects.toBe("secrets-not-removed");
    expect(readAuthorizations().authorizations.map((entry) => entry.id)).toEqual([UUID_B]);

    shell.answers.set("authorization_delete", (args) => {
      log.push(`authorization_delete:${String(args.id)}`);
      return null;
    });
    log.length = 0;
    await removeOrphanedAuthorizationSecrets();
    await removeOrphanedAuthorizationSecrets();
    expect(log).toEqual([`authorization_delete:${UUID_A}`]);
  });

  it("keeps the vault record of a deleted authorization when the write fails", async () => {
    store([authorization({ id: UUID_A })]);
    vi.restoreAllMocks();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    await expect(changeAuthorizations({ type: "delete-command", id: UUID_A })).rejects.toThrow("full");
    expect(shell.calls).toEqual([]);
    expect(readAuthorizations().authorizations).toHaveLength(1);
  });

  it("stores the secrets in the vault before writing and never a sudo password", async () => {
    store([]);
    log.length = 0;
    const item = authorization({ id: UUID_A, authentication: "key", keyPath: "vault-key:x/id_ed25519" });
    let sent: unknown;
    shell.answers.set("authorization_save", (args) => {
      log.push("authorization_save");
      sent = JSON.parse(JSON.stringify(args));
      return null;
    });
    await changeAuthorizations({ type: "save-authorization", create: true, item: item as never }, { passphrase: "pp" });
    expect(log).toEqual(["authorization_save", "write"]);
    expect(sent).toEqual({
      id: UUID_A,
      identity: { username: "deploy", method: "key", keyPath: "vault-key:x/id_ed25519" },
      secrets: { password: "", passphrase: "pp", sudoPassword: "" },
      source: null,
    });
  });

  it("writes nothing when the vault refuses the save", async () => {
    store([]);
    shell.answers.set("authorization_save", () => {
      throw "authorization-unavailable";
    });
    await expect(
      changeAuthorizations({ type: "save-authorization", create: true, item: authorization() as never }),
    ).rejects.toBe("authorization-unavailable");
    expect(readAuthorizations().authorizations).toEqual([]);
  });

  it("outside the application shell refuses to save an authorization", async () => {
    shell.inside = false;
    store([]);
    await expect(
      changeAuthorizations({ type: "save-authorization", create: true, item: authorization() as never }),
    ).rejects.toBe("credential-unavailable");
    expect(localStorage.getItem(KEY)).toContain('"authorizations":[]');
  });

  it("moves an authorization with all its fields and leaves its vault record alone", async () => {
    store([authorization({ id: UUID_A, authentication: "key", keyPath: "vault-key:k/a" }), authorization({ id: UUID_B })], [{ id: FOLDER, name: "F" }]);
    log.length = 0;
    const view = await saveAuthorizationsFromSidebar({ type: "move-command", id: UUID_A, folderId: FOLDER });
    expect(log).toEqual(["write"]);
    expect(readAuthorizations().authorizations[1]).toMatchObject({ id: UUID_A, folderId: FOLDER, keyPath: "vault-key:k/a" });
    expect(view.commands.map((item) => item.command)).toEqual(["deploy", "deploy"]);
    await expect(saveAuthorizationsFromSidebar({ type: "save-command", create: true, item: {} as never })).rejects.toBe("invalid-action");
  });
});

describe("resolving a server's authorization", () => {
  const bound = { ...server({ sudoUseLoginPassword: true }), authorizationId: UUID_A } as never;

  it("takes user, method and key, and keeps sudo with the login password only for a password login", () => {
    store([authorization({ id: UUID_A, username: "ops", authentication: "key", keyPath: "vault-key:k/a" })]);
    const resolved = resolveAuthorization(bound) as unknown as Record<string, unknown>;
    expect(resolved).toMatchObject({ username: "ops", authentication: "key", keyPath: "vault-key:k/a" });
    expect(resolved.sudoUseLoginPassword).toBeUndefined();
    store([authorization({ id: UUID_A, username: "ops" })]);
    expect((resolveAuthorization(bound) as unknown as Record<string, unknown>).sudoUseLoginPassword).toBe(true);
  });

  it("fails with authorization-missing for a deleted authorization and passes unbound servers through", () => {
    store([]);
    expect(() => resolveAuthorization(bound)).toThrow();
    const plain = server() as never;
    expect(resolveAuthorization(plain)).toBe(plain);
  });
});
