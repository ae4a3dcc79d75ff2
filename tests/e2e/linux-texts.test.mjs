// The Linux build names Linux things: when the desktop keyring that holds the vault's
// unlock key is not there, the lock screen speaks of the desktop keyring and the desktop
// session, never of macOS or its Keychain; App lock names where the unlock key really lies.
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { Kestrovan, visible } from "./lib/harness.mjs";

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

describe("App lock without a master password", () => {
  const cases = [
    ["the desktop keyring", true, "keyring", /protected by your desktop's keyring/, /file beside the vault/],
    ["a file beside the vault", false, "file", /kept in a file beside the vault that only your user account can read/, /keyring/],
  ];
  for (const [name, secretService, keyStore, says, never] of cases) {
    it(`says the vault opens with a key in ${name}`, async () => {
      const app = await Kestrovan.start({ secretService });
      try {
        const status = await app.invoke("security_status");
        assert.equal(status.value.keyStore, keyStore);
        const keyFiles = readdirSync(app.home, { recursive: true })
          .filter((file) => path.basename(file) === "device.key")
          .map((file) => statSync(path.join(app.home, file)).mode & 0o777);
        // The sentence is true: the file, when there is one, is for this user alone.
        assert.deepEqual(keyFiles, keyStore === "file" ? [0o600] : []);
        await app.waitFor(`${visible} return [...document.querySelectorAll(".session-empty")].some(visible);`);
        await app.session.click(await app.session.elementFrom(`return document.getElementById("open-settings");`));
        await app.waitFor(`${visible} return visible(document.getElementById("settings-security-link"));`);
        await app.session.click(await app.session.elementFrom(`return document.getElementById("settings-security-link");`));
        const shown = await app.waitFor(
          `${visible} const hint = document.querySelector("#settings-security .security-mode");
           return visible(hint) && hint.textContent;`,
        );
        assert.match(shown, says);
        assert.doesNotMatch(shown, never);
      } finally {
        await app.stop();
      }
    });
  }
});
