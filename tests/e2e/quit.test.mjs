// Quitting the real application by closing its window while a terminal tab's session is busy
// printing: the process must end on its own, with status 0 (a crash or a hang while tearing
// down live sessions is what this catches).
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { buildCloseWindows, closeWindows, exitRecorder } from "./lib/closing.mjs";
import { Kestrovan, openTerminalTab, terminalText, typeInTerminal } from "./lib/harness.mjs";
import { PASSWORD, USER, skipReason, startSshd } from "./lib/sshd.mjs";
import { ENTER } from "./lib/webdriver.mjs";

const binary = process.env.KESTROVAN_BINARY ?? path.resolve("build/app/kestrovan");

describe("quitting", { skip: skipReason() }, () => {
  let app;
  let sshd;
  let folder;
  let exit;
  let closeTool;

  before(async () => {
    folder = mkdtempSync(path.join(tmpdir(), "kestrovan-e2e-quit-"));
    closeTool = buildCloseWindows(folder);
    exit = exitRecorder(folder, binary);
    sshd = await startSshd(folder, "");
    app = await Kestrovan.start({ binary: exit.wrapper });
  });

  after(async () => {
    await app?.stop().catch(() => undefined);
    sshd?.daemon.kill("SIGTERM");
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  it("ends cleanly when its window is closed during a session's output flood", async () => {
    await openTerminalTab(app, { port: sshd.port, username: USER, password: PASSWORD });
    await typeInTerminal(app, `yes${ENTER}`);
    await app.waitFor(`${terminalText} return /(^y\\s*$\\n?){5}/m.test(terminalText());`);

    assert.equal(closeWindows(app, closeTool), 1);
    const status = await exit.ended();
    assert.ok(status !== null, "the application was still running 20 s after its window closed");
    assert.equal(status, "0");
  });
});
