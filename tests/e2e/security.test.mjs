// The vault's security state through the page bridge, and the lock screen.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Kestrovan } from "./lib/harness.mjs";

// Unlock-type attempts are limited to one a second.
const pastThrottle = () => sleep(1100);

const statusText = (app) =>
  app.session.executeAsync(
    `const done = arguments[0];
     window.__kestrovanAdapter.invoke("security_status").then((v) => done(JSON.stringify(v)), (e) => done(String(e)));`,
  );

const lockScreenShown = (app) =>
  app.session.execute(
    "const d = document.querySelector('.security-lock-screen'); return !!d && !d.hidden && d.open;",
  );

describe("security", () => {
  let app;
  before(async () => {
    app = await Kestrovan.start({ env: { KESTROVAN_TEST_WINDOWS: "terminal-e2e" } });
  });
  after(async () => {
    await app?.stop();
  });

  it("starts unprotected and unlocked on a fresh data folder", async () => {
    assert.equal(
      await statusText(app),
      '{"revision":0,"locked":false,"protected":false,"biometricEnabled":false,"biometricAvailable":false,"keyStore":"keyring","error":null}',
    );
  });

  it("sets a master password, locks every window, refuses a wrong password and unlocks", async () => {
    const set = await app.invoke("security_set_password", { current: "", password: "correct horse battery" });
    assert.equal(set.ok, true, set.error);
    assert.equal(set.value.protected, true);

    const locked = await app.invoke("security_lock");
    assert.equal(locked.value.locked, true);
    await app.waitFor(
      "const d = document.querySelector('.security-lock-screen'); return !!d && !d.hidden;",
    );
    assert.equal(await lockScreenShown(app), true);
    await app.inWindow("terminal-e2e", async () => {
      await app.waitFor("const d = document.querySelector('.security-lock-screen'); return !!d && !d.hidden;");
    });

    await pastThrottle();
    // A wrong password typed into the lock screen shows the translated error.
    await app.session.execute(
      `const input = document.getElementById('security-unlock-password');
       input.value = 'wrong password';
       document.querySelector('.security-unlock-form').requestSubmit();`,
    );
    const error = await app.waitFor(
      "const e = document.querySelector('.security-lock-error'); return e && !e.hidden && e.textContent;",
    );
    assert.ok(error.length > 0);
    assert.equal(await app.session.execute("return document.getElementById('security-unlock-password').value;"), "");

    // A second attempt inside the same second is refused before any key derivation. Only a
    // pair that ends within the second proves it: a loaded machine may spend the second on the
    // first attempt's derivation, and then the pair is tried again.
    for (let pair = 1; ; pair++) {
      await pastThrottle();
      const started = Date.now();
      const first = await app.invoke("security_unlock", { password: "wrong password" });
      assert.equal(first.ok, false);
      const second = await app.invoke("security_unlock", { password: "correct horse battery" });
      if (Date.now() - started < 1000) {
        assert.deepEqual(second, { ok: false, error: "vault-rate-limited" });
        break;
      }
      if (second.ok) {
        await app.invoke("security_lock");
        await pastThrottle();
      }
      assert.ok(pair < 10, "no two attempts fitted in one second");
    }

    await pastThrottle();
    const unlocked = await app.invoke("security_unlock", { password: "correct horse battery" });
    assert.equal(unlocked.ok, true, unlocked.error);
    assert.equal(unlocked.value.locked, false);
    await app.waitFor("const d = document.querySelector('.security-lock-screen'); return !!d && d.hidden;");
    await app.inWindow("terminal-e2e", async () => {
      await app.waitFor("const d = document.querySelector('.security-lock-screen'); return !!d && d.hidden;");
    });
  });

  it("reports the vault in use to a second instance on the same data folder", async () => {
    const second = await Kestrovan.start({ home: app.home });
    try {
      const status = await second.invoke("security_status");
      assert.equal(status.ok, true);
      assert.equal(status.value.error, "vault-in-use");
    } finally {
      await second.stop();
    }
  });
});
