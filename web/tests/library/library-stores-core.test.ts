// @vitest-environment node
// The steps of the server, command and authorization stores run without a DOM, over a store in memory,
// with the vault calls and change notices recorded in one log.
import { describe, expect, it } from "vitest";
import type { PublishedCommand } from "../../src/library/core/agent-commands";
import type { ServerRecord } from "../../src/library/core/records";
import {
  addCommandForAgentIn,
  changeCommandsIn,
  importCommandsIn,
  readCommandsIn,
  updateCommandForAgentIn,
  type CommandStoreHost,
} from "../../src/commands/core/command-library-store";
import {
  changeServersIn,
  importServersIn,
  readServersIn,
  rememberServerSecretsIn,
  removeOrphanedServerSecretsIn,
  type CredentialOptions,
  type ServerStoreHost,
} from "../../src/servers/core/server-library-store";
import {
  changeAuthorizationsIn,
  readAuthorizationsIn,
  removeOrphanedAuthorizationSecretsIn,
  resolveAuthorizationWith,
  type AuthorizationStoreHost,
} from "../../src/authorizations/core/authorization-library-store";
import type { AuthorizationRecord, ConnectionSettings } from "../../src/library/core/records";
import { orphanedSecretsIn } from "../../src/storage/core/orphan-list";
import { storageKeys } from "../../src/storage/core/storage-keys";
import { UUID_A, UUID_B, authorization, authorizationLibrary, command, commandLibrary, server, serverLibrary } from "../helpers/library-samples";
import { memoryStore, type MemoryStore } from "../helpers/memory-store";

function serverHost(stored: string, refusedDeletes: readonly string[] = []): ServerStoreHost & { log: string[]; store: MemoryStore } {
  const log: string[] = [];
  const store = memoryStore({ [storageKeys.servers]: stored });
  return {
    log,
    store,
    written: () => log.push("write"),
    saveCredentials: (id) => {
      log.push(`save:${id}`);
      return Promise.resolve();
    },
    deleteCredentials: (id) => {
      log.push(`delete:${id}`);
      return refusedDeletes.includes(id) ? Promise.reject(new Error("vault refused")) : Promise.resolve();
    },
  };
}

const saved = (overrides: Record<string, unknown>) => ({
  type: "save-server" as const,
  create: false,
  item: server(overrides) as unknown as ServerRecord,
});

describe("server store steps", () => {
  it.each<{ name: string; before: Record<string, unknown>; after: Record<string, unknown>; credentials?: CredentialOptions; log: string[] }>([
    { name: "a save that keeps its secrets", before: {}, after: { name: "Renamed" }, credentials: { remember: true }, log: ["save:s1", "write"] },
    {
      name: "a save bound to a saved login, remembered",
      before: {},
      after: { authorizationId: UUID_A },
      credentials: { remember: true },
      log: ["delete:s1", "save:s1", "write"],
    },
    { name: "a save that forgets its secrets", before: {}, after: {}, credentials: { remember: false }, log: ["write", "delete:s1"] },
    { name: "a rebinding without credentials", before: { authorizationId: UUID_A }, after: { authorizationId: UUID_B }, log: ["write", "delete:s1"] },
    { name: "a save without credentials or rebinding", before: {}, after: { name: "Renamed" }, log: ["write"] },
  ])("orders the vault calls around the write for $name", async ({ before, after, credentials, log }) => {
    const host = serverHost(serverLibrary([server(before)]));
    await changeServersIn(host, saved(after), credentials);
    expect(host.log).toEqual(log);
  });

  it("keeps the library written when a removed server's secrets stay, and lists them", async () => {
    const host = serverHost(serverLibrary([server({ id: "s1" }), server({ id: "s2" })]), ["s2"]);
    await expect(importServersIn(host, readServersIn(memoryStore({ [storageKeys.servers]: serverLibrary([server({ id: "s3" })]) })), "replace")).rejects.toThrow(
      "secrets-not-removed",
    );
    expect(host.log).toEqual(["write", "delete:s1", "delete:s2"]);
    expect(readServersIn(host.store).servers.map((entry) => entry.id)).toEqual(["s3"]);
    expect(orphanedSecretsIn(host.store, "servers")).toEqual(["s2"]);
    host.log.length = 0;
    await removeOrphanedServerSecretsIn(host);
    expect(host.log).toEqual(["delete:s2"]);
  });

  it("writes nothing and touches no secret when the new library is refused", async () => {
    const host = serverHost(serverLibrary([server()]));
    await expect(changeServersIn(host, saved({ port: 0 }), { remember: true })).rejects.toThrow();
    expect(host.log).toEqual([]);
  });

  it.each([
    { name: "the same sudo choice", stored: { sudoUseLoginPassword: true }, connected: { sudoUseLoginPassword: true }, sudo: true, kept: true, log: ["save:s1"] },
    { name: "a changed sudo choice", stored: {}, connected: {}, sudo: true, kept: true, log: ["save:s1", "write"] },
    { name: "a server changed since", stored: { host: "other.test" }, connected: {}, sudo: false, kept: false, log: [] },
  ])("keeps secrets typed at a prompt only for $name", async ({ stored, connected, sudo, kept, log }) => {
    const host = serverHost(serverLibrary([server(stored)]));
    const settings = server(connected) as unknown as ServerRecord;
    expect(await rememberServerSecretsIn(host, "s1", settings, { password: "pw" }, sudo)).toBe(kept);
    expect(host.log).toEqual(log);
  });
});

function commandHost(stored: string | undefined): CommandStoreHost & { log: string[]; store: MemoryStore } {
  const log: string[] = [];
  let next = 0;
  const store = memoryStore(stored === undefined ? {} : { [storageKeys.commands]: stored });
  return {
    log,
    store,
    written: (announce) => log.push(announce ? "write+announce" : "write"),
    newId: () => [UUID_A, UUID_B][next++] ?? "",
  };
}

describe("command store steps", () => {
  it("tells only the other windows of a change made in the sidebar", () => {
    const host = commandHost(commandLibrary([]));
    changeCommandsIn(host, { type: "save-command", create: true, item: command() as never });
    expect(host.log).toEqual(["write"]);
    expect(readCommandsIn(host.store).commands).toHaveLength(1);
  });

  it.each([
    { mode: "replace" as const, stored: "{broken", commands: ["c2"] },
    { mode: "append" as const, stored: commandLibrary([command()]), commands: ["c1", "c2"] },
  ])("imports by $mode", ({ mode, stored, commands }) => {
    const host = commandHost(stored);
    const imported = readCommandsIn(memoryStore({ [storageKeys.commands]: commandLibrary([command({ id: "c2" })]) }));
    importCommandsIn(host, imported, mode);
    expect(host.log).toEqual(["write+announce"]);
    expect(readCommandsIn(host.store).commands.map((entry) => entry.id)).toEqual(commands);
  });

  it("refuses an append to a broken library and leaves it as it was", () => {
    const host = commandHost("{broken");
    expect(() => importCommandsIn(host, readCommandsIn(memoryStore()), "append")).toThrow();
    expect(host.store.getItem(storageKeys.commands)).toBe("{broken");
  });

  it("writes the agent's change only after the check before it passes", async () => {
    const host = commandHost(commandLibrary([command()]));
    const expected: PublishedCommand = { id: "c1", name: "List", command: "ls -la", description: "", folderId: null };
    const refused = updateCommandForAgentIn(host, expected, { name: "New", command: "ls", description: "" }, () => {
      throw new Error("declined");
    });
    await expect(refused).rejects.toThrow("declined");
    expect(host.log).toEqual([]);
    await updateCommandForAgentIn(host, expected, { name: "New", command: "ls", description: "" }, () => undefined);
    expect(readCommandsIn(host.store).commands[0]).toMatchObject({ name: "New", command: "ls" });
  });

  it("gives the agent's new command and its server's folder the host's ids", async () => {
    const host = commandHost(undefined);
    const id = await addCommandForAgentIn(host, { name: "Up", command: "uptime" }, { id: "s1", name: "Web" }, () => undefined);
    const library = readCommandsIn(host.store);
    expect(library.folders).toEqual([{ id: UUID_A, name: "Web", serverId: "s1" }]);
    expect(id).toBe(UUID_B);
    expect(library.commands[0]).toMatchObject({ id: UUID_B, folderId: UUID_A });
    expect(host.log).toEqual(["write+announce"]);
  });
});

function authorizationHost(
  stored: string,
  options: { inside?: boolean; refusedDeletes?: readonly string[]; refusedSave?: boolean } = {},
): AuthorizationStoreHost & { log: string[]; store: MemoryStore; sent: unknown[] } {
  const log: string[] = [];
  const sent: unknown[] = [];
  return {
    log,
    sent,
    store: memoryStore({ [storageKeys.authorizations]: stored }),
    written: () => log.push("write"),
    insideShell: () => options.inside ?? true,
    saveRecord: (id, identity, secrets, source) => {
      log.push(`save:${id}`);
      sent.push(JSON.parse(JSON.stringify({ identity, secrets, source })), secrets);
      return options.refusedSave ? Promise.reject("authorization-unavailable") : Promise.resolve();
    },
    deleteRecord: (id) => {
      log.push(`delete:${id}`);
      return options.refusedDeletes?.includes(id) ? Promise.reject(new Error("vault refused")) : Promise.resolve();
    },
  };
}

describe("authorization store steps", () => {
  const saveA = { type: "save-authorization" as const, create: true, item: authorization({ id: UUID_A, authentication: "key", keyPath: "vault-key:k/a" }) as never };
  const deleteA = { type: "delete-command" as const, id: UUID_A };

  it.each<{ name: string; stored: unknown[]; action: typeof saveA | typeof deleteA; inside?: boolean; refusedSave?: boolean; failingWrite?: boolean; refused?: string; log: string[]; ids: string[] }>([
    { name: "a save: the vault first, then the write", stored: [], action: saveA, log: ["save:" + UUID_A, "write"], ids: [UUID_A] },
    { name: "a save the vault refuses writes nothing", stored: [], action: saveA, refusedSave: true, refused: "authorization-unavailable", log: ["save:" + UUID_A], ids: [] },
    { name: "a save outside the application", stored: [], action: saveA, inside: false, refused: "credential-unavailable", log: [], ids: [] },
    { name: "a deletion: the write, then the vault record", stored: [authorization({ id: UUID_A }), authorization({ id: UUID_B })], action: deleteA, log: ["write", "delete:" + UUID_A], ids: [UUID_B] },
    { name: "a deletion outside the application leaves the vault alone", stored: [authorization({ id: UUID_A })], action: deleteA, inside: false, log: ["write"], ids: [] },
    { name: "a deletion whose write fails keeps the vault record", stored: [authorization({ id: UUID_A })], action: deleteA, failingWrite: true, refused: "write refused", log: [], ids: [UUID_A] },
  ])("orders the vault calls around the write for $name", async ({ stored, action, inside, refusedSave, failingWrite, refused, log, ids }) => {
    const host = authorizationHost(authorizationLibrary(stored), { ...(inside !== undefined ? { inside } : {}), ...(refusedSave ? { refusedSave } : {}) });
    if (failingWrite) host.store.failing.add(storageKeys.authorizations);
    const change = changeAuthorizationsIn(host, action, { passphrase: "pp" });
    if (refused === undefined) await change;
    else await expect(change).rejects.toSatisfy((error: unknown) => String(error).includes(refused));
    expect(host.log).toEqual(log);
    expect(readAuthorizationsIn(host.store).authorizations.map((entry) => entry.id)).toEqual(ids);
  });

  it("sends the typed secrets without a sudo password, and empties them once sent", async () => {
    const host = authorizationHost(authorizationLibrary([]));
    await changeAuthorizationsIn(host, saveA, { passphrase: "pp" }, null);
    expect(host.sent[0]).toEqual({
      identity: { username: "deploy", method: "key", keyPath: "vault-key:k/a" },
      secrets: { password: "", passphrase: "pp", sudoPassword: "" },
      source: null,
    });
    expect(host.sent[1]).toEqual({ password: "", passphrase: "", sudoPassword: "" });
  });

  it("lists a vault record a deletion had to leave, and removes it on a later pass", async () => {
    const host = authorizationHost(authorizationLibrary([authorization({ id: UUID_A }), authorization({ id: UUID_B })]), { refusedDeletes: [UUID_A] });
    await expect(changeAuthorizationsIn(host, deleteA)).rejects.toThrow("secrets-not-removed");
    expect(orphanedSecretsIn(host.store, "authorizations")).toEqual([UUID_A]);
    const later = { ...host, deleteRecord: (id: string) => (host.log.push(`later:${id}`), Promise.resolve()) };
    await removeOrphanedAuthorizationSecretsIn(later);
    expect(host.log.at(-1)).toBe(`later:${UUID_A}`);
    expect(orphanedSecretsIn(host.store, "authorizations")).toEqual([]);
  });

  it.each<{ name: string; bound?: string; record?: Partial<AuthorizationRecord>; sudo: boolean; expected: Record<string, unknown> | "missing" }>([
    { name: "an unbound server as it is", sudo: true, expected: { username: "deploy", authentication: "password", sudoUseLoginPassword: true } },
    { name: "a password login keeping sudo with the login password", bound: UUID_A, record: { username: "ops" }, sudo: true, expected: { username: "ops", authentication: "password", sudoUseLoginPassword: true } },
    { name: "a key login dropping sudo with the login password", bound: UUID_A, record: { username: "ops", authentication: "key", keyPath: "vault-key:k/a" }, sudo: true, expected: { username: "ops", authentication: "key", keyPath: "vault-key:k/a" } },
    { name: "a missing authorization as refused", bound: UUID_B, sudo: false, expected: "missing" },
  ])("resolves $name", ({ bound, record, sudo, expected }) => {
    const settings = { ...server({ sudoUseLoginPassword: sudo }), ...(bound ? { authorizationId: bound } : {}) } as unknown as ConnectionSettings;
    const records = new Map([[UUID_A, authorization({ id: UUID_A, ...record }) as unknown as AuthorizationRecord]]);
    const resolve = () => resolveAuthorizationWith(settings, (id) => records.get(id)) as unknown as Record<string, unknown>;
    if (expected === "missing") {
      expect(resolve).toThrow("authorization-missing");
      return;
    }
    const resolved = resolve();
    expect(resolved).toMatchObject(expected);
    if (!("sudoUseLoginPassword" in expected)) expect(resolved.sudoUseLoginPassword).toBeUndefined();
  });
});
