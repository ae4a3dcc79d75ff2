import { describe, expect, it } from "vitest";
import type { AuthorizationRecord, SecretStatus, ServerRecord } from "../src/library";
import {
  authenticationChoices,
  authenticationView,
  secretPlaceholders,
  sudoView,
  type SecretPlaceholders,
  type SudoView,
} from "../src/editors/server-editor-state";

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
});
