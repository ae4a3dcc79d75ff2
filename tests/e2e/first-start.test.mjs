// A first start on a fresh desktop session: the keyring has no login keyring yet, so it
// asks for a password for a new one, and the user presses Cancel. The lock screen says the
// key storage is unavailable; "Try again" asks again and, once the user answers, the new
// vault opens. The folder never counts as a lost vault.
import assert from "node:assert/strict";
import { after, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Kestrovan, visible, waitForKeyringPrompt, xdotool } from "./lib/harness.mjs";

describe("first start", () => {
  let app;

  after(async () => {
    await app?.stop();
  });

  it("opens the vault on retry after the keyring prompt was cancelled", async () => {
    let cancelled;
    app = await Kestrovan.start({
      secretService: "locked",
      // The application asks while it starts; the user cancels.
      onDisplay: (started) => {
        cancelled = waitForKeyringPrompt(started, 60000).then((shown) => {
          if (shown) xdotool(started, "key", "Escape");
          return shown;
        });
      },
    });
    assert.ok(await cancelled, "no keyring prompt at the first start");
    const first = await app.invoke("security_status");
    assert.equal(first.value.error, "vault-device-unavailable");
    const retry = await app.waitFor(
      `${visible} const button = document.querySelector(".security-vault-retry"); return visible(button) && button;`,
    );

    // "Try again": the keyring asks again, and this time the user gives it a password.
    await app.session.click(retry);
    assert.ok(await waitForKeyringPrompt(app), "no keyring prompt on retry");
    xdotool(app, "type", "--delay", "20", "new keyring password");
    xdotool(app, "key", "Tab");
    xdotool(app, "type", "--delay", "20", "new keyring password");
    xdotool(app, "key", "Return");
    let status = (await app.invoke("security_status")).value;
    for (let i = 0; i < 200 && (status.error !== null || status.locked); i++) {
      await sleep(100);
      status = (await app.invoke("security_status")).value;
    }
    assert.equal(status.error, null);
    assert.equal(status.locked, false);
    await app.waitFor(`${visible} return !visible(document.querySelector(".security-vault-retry"));`);
  });
});
