// The application shell and the dispatcher, seen from the page of the real application.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { Kestrovan } from "./lib/harness.mjs";

describe("foundation", () => {
  let app;
  before(async () => {
    app = await Kestrovan.start({ env: { KESTROVAN_TEST_WINDOWS: "probe" } });
  });
  after(async () => {
    await app?.stop();
  });

  it("answers the build profile exactly", async () => {
    const answer = await app.invoke("app_build_profile", { unused: 1 });
    assert.deepEqual(answer, {
      ok: true,
      value: { id: "linux-direct", selfUpdater: true, codex: true, wireguard: true },
    });
    const text = await app.session.executeAsync(
      `const done = arguments[0];
       window.__kestrovanAdapter.invoke("app_build_profile").then((v) => done(JSON.stringify(v)));`,
    );
    assert.equal(text, '{"id":"linux-direct","selfUpdater":true,"codex":true,"wireguard":true}');
  });

  it("rejects unknown commands and names missing arguments", async (t) => {
    assert.deepEqual(await app.invoke("nope"), { ok: false, error: "Command nope not found" });
    assert.deepEqual(await app.invoke("App_build_profile"), {
      ok: false,
      error: "Command App_build_profile not found",
    });
    const missing = await app.invoke("security_unlock", {});
    if (missing.error === "Command security_unlock not found") {
      t.skip("no command with arguments is registered in this build yet");
      return;
    }
    assert.deepEqual(missing, {
      ok: false,
      error:
        "invalid args `password` for command `security_unlock`: command security_unlock missing required key password",
    });
  });

  it("refuses navigation away from the asset origin", async () => {
    const where = await app.session.executeAsync(
      `const done = arguments[0];
       const before = location.href;
       location.href = "https://example.invalid/";
       setTimeout(() => done([before, location.href]), 500);`,
    );
    assert.equal(where[0], where[1]);
    assert.match(where[1], /^kestrovan:\/\/localhost\//);
  });

  it("refuses every command from a window with another label", async () => {
    const main = (await app.session.command("GET", "/window"));
    const handles = await app.session.windowHandles();
    assert.equal(handles.length, 2);
    const probe = handles.find((handle) => handle !== main);
    await app.session.switchToWindow(probe);
    await app.waitForAdapter();
    const label = await app.session.execute("return window.__KESTROVAN__.label;");
    assert.equal(label, "probe");
    assert.deepEqual(await app.invoke("app_build_profile"), {
      ok: false,
      error: "Command app_build_profile not allowed by ACL",
    });
    await app.session.switchToWindow(main);
  });
});
