// The page shell in the real application: start-up, fixed ids, translations.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { after, before, describe, it } from "node:test";

import { Kestrovan } from "./lib/harness.mjs";

const shellIds = [
  "app", "left-sidebar", "servers-sidebar", "authorizations-sidebar", "vpn-sidebar", "terminal-panel",
  "tab-pages", "settings-page", "right-sidebar", "status-bar", "toggle-connection-log", "tab-notification",
];

describe("page shell", () => {
  let app;
  before(async () => {
    app = await Kestrovan.start();
    // Start-up ends with window_ready; by then the first tab exists.
    await app.waitFor("return document.visibilityState === 'visible' && !!document.querySelector('[role=tab]');");
  });
  after(async () => {
    await app?.stop();
  });

  it("shows the window with the complete shell once start-up has finished", async () => {
    const found = await app.session.execute(
      "return arguments[0].filter((id) => document.getElementById(id) !== null);",
      [shellIds],
    );
    assert.deepEqual(found, shellIds);
    const notice = await app.session.execute(
      "const n = document.getElementById('tab-notification'); return [n.getAttribute('role'), n.hidden];",
    );
    assert.deepEqual(notice, ["alert", true]);
    const file = await app.saveScreenshot("main-window.png");
    assert.ok(existsSync(file));
  });

  it("re-texts the page when the language changes", async () => {
    const label = () =>
      app.session.execute("return document.getElementById('status-bar').getAttribute('aria-label');");
    assert.equal(await label(), "Status bar");
    const answer = await app.invoke("set_menu_language", { language: "de", preference: "de", broadcast: true });
    assert.deepEqual(answer, { ok: true, value: null });
    await app.waitFor("return document.getElementById('status-bar').getAttribute('aria-label') !== 'Status bar';");
    assert.equal(await label(), "Statusleiste");
    await app.invoke("set_menu_language", { language: "en", preference: "en", broadcast: true });
    await app.waitFor("return document.getElementById('status-bar').getAttribute('aria-label') === 'Status bar';");
  });
});
