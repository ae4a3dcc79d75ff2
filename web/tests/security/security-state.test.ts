import { beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../helpers/shell-fake";
import { installMemoryLocks } from "../helpers/web-locks";

vi.mock("../../src/platform", async () => (await import("../helpers/shell-fake")).platformFake);

type SecurityModule = typeof import("../../src/security");

const status = (overrides: Record<string, unknown> = {}) => ({
  revision: 1,
  locked: true,
  protected: true,
  biometricEnabled: false,
  biometricAvailable: false,
  error: null,
  ...overrides,
});

async function loadSecurity(inside: boolean): Promise<SecurityModule> {
  shell.inside = inside;
  vi.resetModules();
  return import("../../src/security");
}

function completeStorage(): void {
  const empty = (items: string) => JSON.stringify({ version: 1, folders: [], [items]: [] });
  localStorage.setItem("kestrovan.servers.v1", empty("servers"));
  localStorage.setItem("kestrovan.commands.v1", empty("commands"));
  localStorage.setItem("kestrovan.authorizations.v1", empty("authorizations"));
  localStorage.setItem("kestrovan.language.v1", "system");
  localStorage.setItem("kestrovan.terminal.v1", '{"font":"system","fontSize":14}');
  localStorage.setItem("kestrovan.layout.v1", '{"leftSidebar":false,"rightSidebar":false,"statusBar":false}');
}

beforeEach(() => {
  shell.reset();
  localStorage.clear();
  installMemoryLocks();
});

describe("the page's copy of the security state", () => {
  it("starts locked inside the shell and unlocked outside it", async () => {
    expect((await loadSecurity(true)).isLocked()).toBe(true);
    const outside = await loadSecurity(false);
    expect(outside.isLocked()).toBe(false);
    expect(outside.securityState().revision).toBe(-1);
  });

  it("takes states by revision and counts lock changes", async () => {
    const security = await loadSecurity(true);
    const calls: string[] = [];
    security.onSecurityChange(() => calls.push("first"));
    security.onSecurityChange(() => calls.push("second"));
    security.acceptSecurityStatus(status({ revision: 3, locked: false }));
    expect(security.lockEpoch()).toBe(1);
    security.acceptSecurityStatus(status({ revision: 2, locked: true }));
    expect(security.isLocked()).toBe(false);
    security.acceptSecurityStatus(status({ revision: 3, locked: false }));
    expect(security.lockEpoch()).toBe(1);
    security.acceptSecurityStatus(status({ revision: 4, locked: true }));
    expect(security.lockEpoch()).toBe(2);
    expect(calls).toEqual(["first", "second", "first", "second", "first", "second"]);
  });

  it("prepares storage before it counts as unlocked", async () => {
    const security = await loadSecurity(true);
    completeStorage();
    let release!: (value: null) => void;
    shell.answers.set("backup_pending", () => new Promise((resolve) => (release = resolve)));
    const applying = security.applySecurityStatus(status({ revision: 2, locked: false }));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(security.isLocked()).toBe(true);
    release(null);
    await applying;
    expect(security.isLocked()).toBe(false);
  });

  it.each([
    ["backup-unsupported", "vault-unsupported-format"],
    ["backup-no-valid-copy", "backup-no-valid-copy"],
    ["backup-recovery-busy", "backup-recovery-busy"],
    ["backup-unavailable", "backup-recovery-failed"],
  ])("stays locked when preparing storage fails with %s", async (failure, error) => {
    const security = await loadSecurity(true);
    shell.answers.set("backup_pending", () => Promise.reject(failure));
    await security.applySecurityStatus(status({ revision: 5, locked: false }));
    expect(security.securityState()).toMatchObject({ revision: 5, locked: true, error });
  });

  it("calls security commands inside the shell only and empties passwords after the call", async () => {
    const outside = await loadSecurity(false);
    await expect(outside.callSecurityCommand("security_lock")).rejects.toBe("native-only");

    const security = await loadSecurity(true);
    shell.answers.set("security_unlock", () => Promise.reject("vault-authentication-failed"));
    const args = { password: "correct horse" };
    await expect(security.callSecurityCommand("security_unlock", args)).rejects.toBe("vault-authentication-failed");
    expect(shell.calls[0].args).toBe(args);
    expect(args.password).toBe("");

    shell.answers.set("security_lock", () => status({ revision: 7, locked: true }));
    await expect(security.callSecurityCommand("security_lock")).resolves.toMatchObject({ revision: 7 });
    expect(security.securityState().revision).toBe(7);
  });

  it("maps error codes to texts, with a generic text for anything else", async () => {
    const security = await loadSecurity(false);
    expect(security.securityErrorText("vault-rate-limited")).toBe("Wait a moment before trying again.");
    expect(security.securityErrorText("vault-device-key-exists")).toMatch(/^The system unlock key is missing/);
    expect(security.securityErrorText("toString")).toBe(security.securityErrorText(undefined));
    expect(security.securityErrorText(42)).toBe(
      "Kestrovan could not open the saved data. Try again. If this keeps happening, check the data folder.",
    );
  });
});
