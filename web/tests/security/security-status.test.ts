// @vitest-environment node
// The rules of the page's copy of the security state, without a DOM.
import { describe, expect, it } from "vitest";
import type { SecurityStatus } from "../../src/platform/commands";
import {
  readSecurityStatus,
  restoreFailureCode,
  takeSecurityStatus,
  wipeSecretArguments,
} from "../../src/security/core/security-status";

const status = (revision: number, locked: boolean): SecurityStatus => ({
  revision,
  locked,
  protected: true,
  biometricEnabled: false,
  biometricAvailable: false,
  keyStore: "keyring",
  error: null,
});

describe("security status rules", () => {
  it.each([null, "locked", { locked: true }, { revision: 1 }, { revision: "1", locked: false }])(
    "reads %j as the vault being unavailable",
    (value) => {
      expect(() => readSecurityStatus(value)).toThrow("vault-unavailable");
    },
  );

  it("keeps only the fields it knows, with their kinds", () => {
    expect(readSecurityStatus({ revision: 3, locked: false, protected: "yes", keyStore: "disk", error: 7, extra: 1 })).toEqual({
      revision: 3,
      locked: false,
      protected: false,
      biometricEnabled: false,
      biometricAvailable: false,
      keyStore: null,
      error: null,
    });
  });

  it("ignores an older state, takes an equal revision again and counts each lock change", () => {
    const held = { status: status(5, true), epoch: 2 };
    expect(takeSecurityStatus(held, status(4, false))).toBeUndefined();
    expect(takeSecurityStatus(held, status(5, true))).toEqual({ status: status(5, true), epoch: 2 });
    expect(takeSecurityStatus(held, status(6, false))).toEqual({ status: status(6, false), epoch: 3 });
  });

  it.each([
    ["backup-unsupported", "vault-unsupported-format"],
    ["backup-no-valid-copy", "backup-no-valid-copy"],
    ["backup-recovery-busy", "backup-recovery-busy"],
    [new Error("disk"), "backup-recovery-failed"],
  ])("reports a failed hand-over %s as %s", (failure, code) => {
    expect(restoreFailureCode(failure)).toBe(code);
  });

  it("wipes the typed passwords of a call and nothing else", () => {
    const sent: Record<string, unknown> = { password: "p", current: "c", remember: true, count: 1 };
    wipeSecretArguments(sent);
    expect(sent).toEqual({ password: "", current: "", remember: true, count: 1 });
    expect(() => wipeSecretArguments(undefined)).not.toThrow();
  });
});
