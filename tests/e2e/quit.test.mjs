// Quitting the real application by closing its window while a terminal tab's session is busy
// printing: the process must end on its own, with status 0 (a crash or a hang while tearing
// down live sessions is what this catches).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Kestrovan, openTerminalTab, terminalText, typeInTerminal } from "./lib/harness.mjs";
import { PASSWORD, USER, skipReason, startSshd } from "./lib/sshd.mjs";
import { ENTER } from "./lib/webdriver.mjs";

const binary = process.env.KESTROVAN_BINARY ?? path.resolve("build/app/kestrovan");
const toolSource = path.join(path.dirname(new URL(import.meta.url).pathname), "tools/close-windows.c");

describe("quitting", { skip: skipReason() }, () => {
  let app;
  let sshd;
  let folder;
  let status;
  let closeWindows;

  before(async () => {
    folder = mkdtempSync(path.join(tmpdir(), "kestrovan-e2e-quit-"));
    closeWindows = path.join(folder, "close-windows");
    execFileSync("cc", ["-O1", "-o", closeWindows, toolSource, "-lX11"]);
    // The driver starts this in place of the application and learns nothing of how it
    // ended; the wrapper writes the status down.
    status = path.join(folder, "status");
    const wrapper = path.join(folder, "kestrovan");
    writeFileSync(wrapper, `#!/bin/sh\n"${binary}" "$@"\necho $? > "${status}"\n`);
    chmodSync(wrapper, 0o755);
    sshd = await startSshd(folder, "");
    app = await Kestrovan.start({ binary: wrapper });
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

    const asked = execFileSync(closeWindows, { env: { ...process.env, DISPLAY: app.xvfb.display } });
    assert.equal(Number(asked.toString()), 1);
    for (let waited = 0; waited < 200 && !existsSync(status); waited += 1) await sleep(100);
    assert.ok(existsSync(status), "the application was still running 20 s after its window closed");
    assert.equal(readFileSync(status, "utf8").trim(), "0");
  });
});
