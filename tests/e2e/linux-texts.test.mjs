// The Linux build names Linux things: when the desktop keyring that holds the vault's
// unlock key is not there, the lock screen speaks of the desktop keyring and the desktop
// session, never of macOS or its Keychain.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { Kestrovan } from "./lib/harness.mjs";

describe("texts of the Linux build", () => {
  let home;
  let app;

  before(async () => {
    home = mkdtempSync(path.join(tmpdir(), "kestrovan-e2e-keyring-"));
    // The first start keeps the vault's unlock key in the desktop keyring.
    const first = await Kestrovan.start({ home });
    try {
      const status = await first.invoke("security_status");
      assert.equal(status.ok, true, status.error);
      assert.equal(status.value.error, null);
    } finally {
      await first.stop();
    }
  });

  after(async () => {
    await app?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  it("names the desktop keyring and session when the keyring is gone", async () => {
    app = await Kestrovan.start({ home, secretService: false });
    const status = await app.invoke("security_status");
    assert.equal(status.value.error, "vault-device-unavailable");
    const shown = await app.waitFor(
      `const screen = document.querySelector(".security-lock-screen");
       const hint = screen && !screen.hidden ? screen.querySelector(".security-lock-hint") : null;
       return hint && hint.textContent ? screen.textContent : null;`,
    );
    assert.match(shown, /desktop keyring/);
    assert.match(shown, /desktop session/);
    assert.doesNotMatch(shown, /macOS|Keychain|Finder/);
    await app.saveScreenshot("linux-keyring-unavailable.png");
  });
});
