// @vitest-environment node
// The WireGuard profile list's records without a DOM: the back end's answer read
// defensively, the sidebar's rows, the sidebar's actions in the back end's form and the
// texts of a refusal.
import { describe, expect, it } from "vitest";
import type { LibraryAction } from "../../src/library/core/actions";
import { organizeAction, profileRows, readProfileList, wireGuardError, wireGuardErrorKey } from "../../src/wireguard/core/profile-records";

describe("WireGuard profile records", () => {
  it("maps error codes to their texts", () => {
    const table: Array<[string, string]> = [
      ["wireguard-missing", "wireguardMissing"],
      ["wireguard-duplicate", "wireguardDuplicate"],
      ["wireguard-unsupported-config", "wireguardUnsupported"],
      ["wireguard-invalid-name", "wireguardNameRequired"],
      ["wireguard-invalid-key", "wireguardInvalid"],
      ["wireguard-invalid-config", "wireguardInvalid"],
      ["vault-locked", "wireguardUnavailable"],
    ];
    for (const [code, key] of table) expect(wireGuardErrorKey(code)).toBe(key);
  });

  it.each([
    { name: "no answer", answer: null, folders: [], profiles: [] },
    { name: "lists that are not lists", answer: { folders: "x", profiles: 3 }, folders: [], profiles: [] },
    {
      name: "fields of the wrong kind",
      answer: { folders: [{ id: 7, name: "Work" }], profiles: [{ id: "p", name: null, folderId: 5, endpoint: "h:1", privateKey: "never kept" }] },
      folders: [{ id: "", name: "Work" }],
      profiles: [{ id: "p", name: "", folderId: null, endpoint: "h:1" }],
    },
  ])("reads $name from the back end", ({ answer, folders, profiles }) => {
    expect(readProfileList(answer)).toEqual({ folders, profiles });
  });

  it("shows each profile as a row with its endpoint", () => {
    expect(profileRows([{ id: "f", name: "Work" }], [{ id: "p", name: "Office", folderId: "f", endpoint: "198.51.100.7:51820" }])).toEqual({
      version: 1,
      folders: [{ id: "f", name: "Work" }],
      commands: [{ id: "p", name: "Office", folderId: "f", command: "198.51.100.7:51820", description: "" }],
    });
  });

  it.each<{ name: string; action: LibraryAction; sent: unknown }>([
    {
      name: "a folder save, with only its id and name",
      action: { type: "save-folder", create: false, item: { id: "f", name: "Work", serverId: "s" } as never },
      sent: { type: "save-folder", create: false, item: { id: "f", name: "Work" } },
    },
    { name: "a folder deletion", action: { type: "delete-folder", id: "f" }, sent: { type: "delete-folder", id: "f" } },
    { name: "a profile deletion", action: { type: "delete-command", id: "p" }, sent: { type: "delete-command", id: "p" } },
    {
      name: "a profile move to the end",
      action: { type: "move-command", id: "p", folderId: "f" },
      sent: { type: "move-command", id: "p", folderId: "f", beforeId: null },
    },
    { name: "a folder move", action: { type: "move-folder", id: "f", beforeId: "g" }, sent: { type: "move-folder", id: "f", beforeId: "g" } },
  ])("sends $name in the back end's form", ({ action, sent }) => {
    expect(organizeAction(action)).toEqual(sent);
  });

  it("refuses any other sidebar action", () => {
    expect(() => organizeAction({ type: "save-command", create: true, item: {} as never })).toThrow("wireguard-unavailable");
  });

  it("names a refused configuration's first fault when the refusal carries one, else its kind", () => {
    expect(wireGuardError("wireguard-invalid-config")).toBe(
      "Invalid WireGuard configuration. Check keys, addresses, AllowedIPs, endpoint and MTU (1280–1420).",
    );
    expect(wireGuardError("vault-locked")).toBe("WireGuard profiles are unavailable. Unlock the application and try again.");
  });
});
