// @vitest-environment node
// The server page's rules run without a DOM.
import { describe, expect, it } from "vitest";
import type { AuthorizationRecord, ConnectionSettings, SecretStatus, ServerRecord } from "../../src/library";
import {
  authenticationChoices,
  authenticationView,
  authorizationFromDraft,
  choiceGroups,
  chosenAuthorization,
  isMissingChoice,
  secretPlaceholders,
  serverFromDraft,
  sharesStoredLogin,
  suggestedAuthorizationName,
  sudoView,
  type SecretPlaceholders,
  type SudoView,
} from "../../src/editors/core/server-editor-state";

const KEY_LOGIN: AuthorizationRecord = {
  id: "auth-key",
  name: "deploy key",
  folderId: null,
  username: "ops",
  authentication: "key",
  keyPath: "vault-key:1",
};
const PASSWORD_LOGIN: AuthorizationRecord = { ...KEY_LOGIN, id: "auth-pw", authentication: "password", keyPath: "" };

const STORED: ServerRecord = {
  ...{ id: "server-1", name: "db", description: "", folderId: null },
  ...{ host: "db.example", port: 2222, username: "ops", authentication: "password", keyPath: "" },
};
const SAME: Record<string, string> = { host: "db.example", port: "2222", username: "ops", authentication: "password" };
const ALL_STORED: SecretStatus = { password: true, passphrase: false, sudoPassword: true };

describe("server page rules", () => {
  it.each([
    [
      "no elevation hides the sudo options",
      { authentication: "password", elevateToRoot: "false", sudoUseLoginPassword: "true" },
      undefined,
      { optionsHidden: true, elevate: false, separateHidden: false, separateChecked: false, passwordHidden: true },
    ],
    [
      "a password login serves sudo unless a separate one is asked for",
      { authentication: "password", elevateToRoot: "true", sudoUseLoginPassword: "true" },
      undefined,
      { optionsHidden: false, elevate: true, separateHidden: false, separateChecked: false, passwordHidden: true },
    ],
    [
      "a separate sudo password shows its field under its own label",
      { authentication: "password", elevateToRoot: "true", sudoUseLoginPassword: "false" },
      undefined,
      { separateChecked: true, passwordHidden: false, label: "sshSeparateSudoPassword" },
    ],
    [
      "a saved key login has no password to share: the sudo field shows, the choice does not",
      { authentication: "saved", elevateToRoot: "true", sudoUseLoginPassword: "false" },
      KEY_LOGIN,
      { separateHidden: true, passwordHidden: false, label: "sshSudoPassword" },
    ],
    [
      "a saved password login offers the choice like an own password",
      { authentication: "saved", elevateToRoot: "true", sudoUseLoginPassword: "true" },
      PASSWORD_LOGIN,
      { separateHidden: false, passwordHidden: true, label: "sshSeparateSudoPassword" },
    ],
  ] as Array<[string, Record<string, string>, AuthorizationRecord | undefined, Partial<SudoView>]>)(
    "sudo: %s",
    (_name, draft, chosen, expected) => {
      expect(sudoView(draft, chosen)).toMatchObject(expected);
    },
  );

  const view = (saved: boolean, subFormHidden: boolean, withKey: boolean, passwordLabel: string): object => ({
    saved,
    subFormHidden,
    withKey,
    passwordLabel,
  });
  it.each([
    ["password", view(false, false, false, "sshPassword"), ["password", "saved"]],
    ["key", view(false, true, true, "sshPassphrase"), ["password", "key", "saved"]],
    ["saved", view(true, true, false, "sshPassword"), ["password", "saved"]],
  ])("login %s: shows %o and offers %o", (authentication, view, choices) => {
    expect(authenticationView({ authentication })).toEqual(view);
    const offered = authenticationChoices({ authentication });
    expect(offered.map((choice) => choice.value)).toEqual(choices);
    expect(offered.filter((choice) => choice.disabled).map((choice) => choice.value)).toEqual(
      authentication === "key" ? ["key"] : [],
    );
  });

  it.each([
    ["the unchanged stored login keeps both secrets", SAME, STORED, ALL_STORED, "credentialSavedPlaceholder", true],
    ["before the vault answered nothing is promised", SAME, STORED, undefined, "sshPassword", false],
    ["a new server promises nothing", SAME, undefined, ALL_STORED, "sshPassword", false],
    ["another host", { ...SAME, host: "other" }, STORED, ALL_STORED, "sshPassword", false],
    ["another port", { ...SAME, port: "22" }, STORED, ALL_STORED, "sshPassword", false],
    ["another user", { ...SAME, username: "root" }, STORED, ALL_STORED, "sshPassword", false],
    ["a saved authorization", { ...SAME, authentication: "saved" }, STORED, ALL_STORED, "sshPassword", false],
    ["a tunnel turned on", { ...SAME, vpnEnabled: "true", wireguardProfileId: "w" }, STORED, ALL_STORED, "sshPassword", false],
    [
      "a tunnel chosen but off",
      { ...SAME, vpnEnabled: "false", wireguardProfileId: "wg" },
      STORED,
      ALL_STORED,
      "credentialSavedPlaceholder",
      true,
    ],
    [
      "only a sudo password stored",
      SAME,
      STORED,
      { password: false, passphrase: false, sudoPassword: true },
      "sshPassword",
      true,
    ],
    [
      "a key login names the passphrase",
      { ...SAME, authentication: "key", keyPath: "/k" },
      { ...STORED, authentication: "key", keyPath: "/k" },
      { password: false, passphrase: false, sudoPassword: false },
      "sshPassphrase",
      false,
    ],
  ] as Array<[string, Record<string, string>, ServerRecord | undefined, SecretStatus | undefined, string, boolean]>)(
    "placeholders: %s",
    (_name, draft, stored, status, password, sudoKept) => {
      const expected: SecretPlaceholders = { password: password as SecretPlaceholders["password"], sudoKept };
      expect(secretPlaceholders(draft, stored, status)).toEqual(expected);
    },
  );

  it("finds the chosen saved login only while a saved login is the method", () => {
    const library = { version: 1 as const, folders: [], authorizations: [KEY_LOGIN, PASSWORD_LOGIN] };
    expect(chosenAuthorization({ authentication: "saved", authorizationId: "auth-pw" }, library)).toBe(PASSWORD_LOGIN);
    expect(chosenAuthorization({ authentication: "password", authorizationId: "auth-pw" }, library)).toBeUndefined();
    expect(chosenAuthorization({ authentication: "saved", authorizationId: "gone" }, library)).toBeUndefined();
    expect(chosenAuthorization({ authentication: "saved", authorizationId: "auth-pw" }, undefined)).toBeUndefined();
  });

  it("saves the server with its description and folder", () => {
    const settings: ConnectionSettings = { ...STORED, name: "db" };
    expect(serverFromDraft(settings, "server-2", { description: "main", folderId: "f" })).toMatchObject({
      id: "server-2",
      description: "main",
      folderId: "f",
      host: "db.example",
    });
    expect(serverFromDraft(settings, "server-2", { folderId: "" })).toMatchObject({ description: "", folderId: null });
  });

  it("offers the server's name, else its user, as the saved login's name", () => {
    expect(suggestedAuthorizationName({ name: "  db  ", username: "ops" })).toBe("db");
    expect(suggestedAuthorizationName({ name: " ", username: " ops " })).toBe("ops");
    expect(suggestedAuthorizationName({})).toBe("");
  });

  it.each([
    ["a password login", { authentication: "password" }, { password: "typed", passphrase: "" }, ""],
    ["a key login", { authentication: "key", keyPath: "/k" }, { password: "", passphrase: "typed" }, "/k"],
    ["a saved login", { authentication: "saved" }, { password: "typed", passphrase: "" }, ""],
  ])("saves %s to the authorizations with the secret it types", (_name, draft, secrets, keyPath) => {
    const saved = authorizationFromDraft(draft, { id: "a-1", name: " deploy ", folderId: "", username: " ops " }, "typed");
    expect(saved.secrets).toEqual(secrets);
    expect(saved.record).toEqual({
      id: "a-1",
      name: "deploy",
      folderId: null,
      username: "ops",
      authentication: draft.authentication === "key" ? "key" : "password",
      keyPath,
    });
  });

  it("hands the server's own login to the new authorization only when they match", () => {
    const record: AuthorizationRecord = { ...PASSWORD_LOGIN, username: "ops" };
    expect(sharesStoredLogin(STORED, record)).toBe(true);
    expect(sharesStoredLogin(undefined, record)).toBe(false);
    expect(sharesStoredLogin({ ...STORED, authorizationId: "auth-pw" }, record)).toBe(false);
    expect(sharesStoredLogin(STORED, { ...record, username: "root" })).toBe(false);
    expect(sharesStoredLogin(STORED, { ...record, authentication: "key", keyPath: "/k" })).toBe(false);
  });

  it("groups choices by folder, the unfiled first, empty folders left out, a lost choice kept", () => {
    const items = [
      { id: "a", name: "A", folderId: "f2" },
      { id: "b", name: "B", folderId: null },
      { id: "c", name: "C", folderId: "f2" },
    ];
    const folders = [
      { id: "f1", name: "empty" },
      { id: "f2", name: "work" },
    ];
    expect(choiceGroups(folders, items, "Unfiled").map((group) => [group.label, group.members.map((m) => m.id)])).toEqual([
      ["Unfiled", ["b"]],
      ["work", ["a", "c"]],
    ]);
    expect(isMissingChoice(items, "gone")).toBe(true);
    expect(isMissingChoice(items, "a")).toBe(false);
    expect(isMissingChoice(items, "")).toBe(false);
  });
});
