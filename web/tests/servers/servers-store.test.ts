import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/platform", async () => (await import("../helpers/shell-fake")).platformFake);

import {
  changeServers,
  importServers,
  readServers,
  rememberServerSecrets,
  removeOrphanedServerSecrets,
} from "../../src/servers/server-store";
import { shell } from "../helpers/shell-fake";
import { UUID_A, UUID_B, server, serverLibrary } from "../helpers/library-samples";

const KEY = "kestrovan.servers.v1";
let log: string[];
let sent: Array<Record<string, unknown>>;

function installOrderLog(): void {
  log = [];
  sent = [];
  const setItem = Storage.prototype.setItem;
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
    if (key === KEY) log.push("write");
    setItem.call(this, key, value);
  });
  for (const command of ["credential_delete", "credential_save"]) {
    shell.answers.set(command, (args) => {
      log.push(`${command}:${String(args.id)}`);
      sent.push(JSON.parse(JSON.stringify(args)) as Record<string, unknown>);
      return null;
    });
  }
}

function failWrites(): void {
  vi.spyOn(Storage.prototype, "setItem").mockImplementation((key: string) => {
    if (key === KEY) throw new DOMException("full", "QuotaExceededError");
  });
}

const folder = { id: "f1", name: "Production" };

beforeEach(() => {
  shell.reset();
  shell.inside = true;
  localStorage.clear();
  installOrderLog();
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("changing the server library keeps the vault in step", () => {
  it("removes a deleted server's secrets only after the library without it is written", async () => {
    localStorage.setItem(KEY, serverLibrary([server({ id: "s1" }), server({ id: "s2" })]));
    log.length = 0;
    await changeServers({ type: "delete-server", id: "s1" });
    expect(log).toEqual(["write", "credential_delete:s1"]);
    expect(readServers().servers.map((entry) => entry.id)).toEqual(["s2"]);
  });

  it("keeps the secrets of a deleted server when the library write fails", async () => {
    localStorage.setItem(KEY, serverLibrary([server({ id: "s1" })]));
    vi.restoreAllMocks();
    failWrites();
    await expect(changeServers({ type: "delete-server", id: "s1" })).rejects.toThrow("full");
    expect(shell.calls.filter((call) => call.command === "credential_delete")).toEqual([]);
    expect(readServers().servers).toHaveLength(1);
  });

  it("deletes one credential per server of a deleted folder after a single write", async () => {
    localStorage.setItem(
      KEY,
      serverLibrary([server({ id: "s1", folderId: "f1" }), server({ id: "s2" }), server({ id: "s3", folderId: "f1" })], [folder]),
    );
    log.length = 0;
    await changeServers({ type: "delete-folder", id: "f1" });
    expect(log).toEqual(["write", "credential_delete:s1", "credential_delete:s3"]);
  });

  it("reports a failed credential removal after the library was written, trying every server", async () => {
    localStorage.setItem(KEY, serverLibrary([server({ id: "s1", folderId: "f1" }), server({ id: "s2", folderId: "f1" })], [folder]));
    shell.answers.set("credential_delete", (args) => {
      log.push(`credential_delete:${String(args.id)}`);
      if (args.id === "s1") throw "vault-locked";
      return null;
    });
    log.length = 0;
    await expect(changeServers({ type: "delete-folder", id: "f1" })).rejects.toBe("secrets-not-removed");
    expect(log).toEqual(["write", "credential_delete:s1", "credential_delete:s2"]);
    expect(readServers().servers).toEqual([]);
  });

  it("leaves secrets it could not remove to a later start, which spares a server that came back", async () => {
    localStorage.setItem(KEY, serverLibrary([server({ id: "s1" }), server({ id: "s2" }), server({ id: "s3" })]));
    shell.answers.set("credential_delete", () => {
      throw "vault-locked";
    });
    await expect(changeServers({ type: "delete-server", id: "s1" })).rejects.toBe("secrets-not-removed");
    await expect(changeServers({ type: "delete-server", id: "s2" })).rejects.toBe("secrets-not-removed");
    // A restored library brings s2 back with its secrets.
    localStorage.setItem(KEY, serverLibrary([server({ id: "s2" }), server({ id: "s3" })]));

    installOrderLog();
    await removeOrphanedServerSecrets();
    expect(log).toEqual(["credential_delete:s1"]);
    log.length = 0;
    await removeOrphanedServerSecrets();
    expect(log).toEqual([]);
  });

  it("clears the server's own credential when it moves to an authorization, after the write unless new secrets follow", async () => {
    localStorage.setItem(KEY, serverLibrary([server({ id: "s1" })]));
    const item = { ...server({ id: "s1" }), authorizationId: UUID_A } as never;
    log.length = 0;
    await changeServers({ type: "save-server", create: false, item });
    expect(log).toEqual(["write", "credential_delete:s1"]);

    localStorage.setItem(KEY, serverLibrary([server({ id: "s1" })]));
    log.length = 0;
    await changeServers({ type: "save-server", create: false, item }, { remember: true, secrets: { sudoPassword: "x" } });
    expect(log).toEqual(["credential_delete:s1", "credential_save:s1", "write"]);
  });

  it("keeps the credential of a server moving to an authorization when the write fails", async () => {
    localStorage.setItem(KEY, serverLibrary([server({ id: "s1" })]));
    vi.restoreAllMocks();
    failWrites();
    const item = { ...server({ id: "s1" }), authorizationId: UUID_A } as never;
    await expect(changeServers({ type: "save-server", create: false, item }, { remember: false })).rejects.toThrow("full");
    expect(shell.calls).toEqual([]);
  });

  it("stores remembered secrets with the connection identity before writing", async () => {
    localStorage.setItem(KEY, serverLibrary([]));
    log.length = 0;
    const item = server({ id: "s9", elevateToRoot: true, wireguardProfileId: UUID_B });
    await changeServers(
      { type: "save-server", create: true, item: item as never },
      { remember: true, secrets: { password: "pw", sudoPassword: "sudo" } },
    );
    expect(log).toEqual(["credential_save:s9", "write"]);
    expect(sent[0]).toEqual({
      id: "s9",
      identity: { host: "example.test", port: 22, wireguardProfileId: UUID_B, username: "deploy", method: "password", keyPath: "" },
      secrets: { password: "pw", passphrase: "", sudoPassword: "sudo" },
      elevate: true,
      sudoUseLoginPassword: false,
    });
    // The secrets sent are wiped once the call returned.
    const call = shell.calls.find((entry) => entry.command === "credential_save");
    expect(call?.args.secrets).toEqual({ password: "", passphrase: "", sudoPassword: "" });
  });

  it("does not write the library when the vault refuses the secrets", async () => {
    localStorage.setItem(KEY, serverLibrary([]));
    shell.answers.set("credential_save", () => {
      throw "vault-locked";
    });
    await expect(
      changeServers({ type: "save-server", create: true, item: server({ id: "s9" }) as never }, { remember: true, secrets: { password: "pw" } }),
    ).rejects.toBe("credential-unavailable");
    expect(readServers().servers).toEqual([]);
  });

  it("outside the application shell saves without secrets and refuses typed ones", async () => {
    shell.inside = false;
    localStorage.setItem(KEY, serverLibrary([]));
    await changeServers({ type: "save-server", create: true, item: server({ id: "s1" }) as never }, { remember: true, secrets: { password: "" } });
    await expect(
      changeServers({ type: "save-server", create: true, item: server({ id: "s2" }) as never }, { remember: true, secrets: { password: "x" } }),
    ).rejects.toBe("credential-unavailable");
    expect(readServers().servers.map((entry) => entry.id)).toEqual(["s1"]);
    expect(shell.calls).toEqual([]);
  });
});

describe("importing servers", () => {
  const imported = { version: 1 as const, folders: [], servers: [server({ id: "n1" }) as never] };

  it("replacing deletes the credentials of every stored server after the write; appending deletes none", async () => {
    localStorage.setItem(KEY, serverLibrary([server({ id: "s1" }), server({ id: "s2" })]));
    log.length = 0;
    await importServers(imported, "append");
    expect(log).toEqual(["write"]);
    log.length = 0;
    await importServers(imported, "replace");
    expect(log).toEqual(["write", "credential_delete:s1", "credential_delete:s2"]);
  });

  it("fails when the stored library is broken, before any credential is touched", async () => {
    localStorage.setItem(KEY, "{broken");
    await expect(importServers(imported, "replace")).rejects.toBeDefined();
    expect(shell.calls).toEqual([]);
  });
});

describe("remembering secrets typed at a session prompt", () => {
  it("answers false and stores nothing when the server's host changed meanwhile", async () => {
    localStorage.setItem(KEY, serverLibrary([server({ id: "s1", host: "other.test" })]));
    const settings = server({ id: "s1" }) as never;
    await expect(rememberServerSecrets("s1", settings, { password: "pw" }, true)).resolves.toBe(false);
    expect(shell.calls).toEqual([]);
  });

  it("stores the secrets and writes only a changed sudo flag", async () => {
    localStorage.setItem(KEY, serverLibrary([server({ id: "s1", sudoUseLoginPassword: true })]));
    log.length = 0;
    const settings = server({ id: "s1", sudoUseLoginPassword: true }) as never;
    await expect(rememberServerSecrets("s1", settings, { password: "pw" }, true)).resolves.toBe(true);
    expect(log).toEqual(["credential_save:s1"]);
    await expect(rememberServerSecrets("s1", settings, { password: "pw" }, false)).resolves.toBe(true);
    expect(readServers().servers[0].sudoUseLoginPassword).toBe(false);
  });
});
