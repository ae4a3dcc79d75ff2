// Duplicating a live terminal tab from its context menu against a real sshd: the copy is a
// second shell on the same connection, in the directory the source shell is in, and the
// server sees one login.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { Kestrovan, openTerminalTab, terminalText, typeInTerminal } from "./lib/harness.mjs";
import { PASSWORD, USER, skipReason, startSshd } from "./lib/sshd.mjs";
import { ENTER } from "./lib/webdriver.mjs";

const prompt = `${terminalText} return /[$#]\\s*$/.test(terminalText().trimEnd());`;

describe("duplicated terminal tab", { skip: skipReason() }, () => {
  let app;
  let sshd;
  let folder;

  before(async () => {
    folder = mkdtempSync(path.join(tmpdir(), "kestrovan-e2e-duplicate-"));
    sshd = await startSshd(folder, "");
    app = await Kestrovan.start();
  });

  after(async () => {
    await app?.stop();
    sshd?.daemon.kill("SIGTERM");
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  it("opens a second shell on the same connection in the source's directory", async () => {
    // A start-up directory makes the shell's process known, so its directory can be found.
    await openTerminalTab(app, { port: sshd.port, username: USER, password: PASSWORD, workingDirectory: "/tmp" });
    await typeInTerminal(app, `cd /usr${ENTER}`);
    await app.waitFor(`${terminalText} return /cd \\/usr[\\s\\S]*[$#]\\s*$/.test(terminalText().trimEnd());`, [], 10000);

    const before = await app.session.execute("return document.querySelectorAll('.terminal-tab').length;");
    await app.session.execute(
      `const tab = document.querySelector(".terminal-tab.active .tab-select");
       const box = tab.getBoundingClientRect();
       tab.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left + 5, clientY: box.bottom }));`,
    );
    const item = await app.session.elementFrom(
      `return [...document.querySelectorAll(".tab-context-menu .tab-menu-item")].find((b) => b.textContent.includes("Duplicate tab"));`,
    );
    await app.session.click(item);
    await app.waitFor(`return document.querySelectorAll('.terminal-tab').length === ${before + 1};`);
    await app.waitFor(prompt, [], 30000);
    await typeInTerminal(app, `echo "in-$(pwd)-as-$(id -un)"${ENTER}`);
    await app.waitFor(`${terminalText} return terminalText().includes("in-/usr-as-${USER}");`, [], 10000);

    const log = readFileSync(path.join(folder, "sshd.log"), "utf8");
    assert.equal(log.match(/Accepted password for/g)?.length, 1, log);
  });
});
