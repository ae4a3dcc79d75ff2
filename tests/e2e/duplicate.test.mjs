// Duplicating a live terminal tab from its context menu against a real sshd: the copy is a
// second shell on the same connection, in the directory the source shell is in, and the
// server sees one login; opened in a new window, the copy's shell is in that directory too.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chooseFromTabMenu, terminalText, typeInTerminal, until } from "./lib/harness.mjs";
import { windowLabels } from "./lib/pointer.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { USER, skipReason } from "./lib/sshd.mjs";
import { ENTER } from "./lib/webdriver.mjs";

const prompt = `${terminalText} return /[$#]\\s*$/.test(terminalText().trimEnd());`;

describe("duplicated terminal tab", { skip: skipReason() }, () => {
  let session;
  let app;

  before(async () => {
    session = await startServerSession("duplicate", { app: { windowManager: true } });
    app = session.app;
  });

  after(() => session?.stop());

  it("opens a second shell on the same connection in the source's directory", async () => {
    // A start-up directory makes the shell's process known, so its directory can be found.
    await session.openTab({ workingDirectory: "/tmp" });
    await typeInTerminal(app, `cd /usr${ENTER}`);
    await app.waitFor(`${terminalText} return /cd \\/usr[\\s\\S]*[$#]\\s*$/.test(terminalText().trimEnd());`, [], 10000);

    const before = await app.session.execute("return document.querySelectorAll('.terminal-tab').length;");
    await chooseFromTabMenu(app, ["Duplicate tab"]);
    await app.waitFor(`return document.querySelectorAll('.terminal-tab').length === ${before + 1};`);
    await app.waitFor(prompt, [], 30000);
    await typeInTerminal(app, `echo "in-$(pwd)-as-$(id -un)"${ENTER}`);
    await app.waitFor(`${terminalText} return terminalText().includes("in-/usr-as-${USER}");`, [], 10000);

    assertOneLogin();
  });

  it("opens a duplicate in a new window, in the source's directory, and selects the tab active before", async () => {
    // The first tab is the source, in /usr; the second tab, its duplicate, is active.
    const tabIds = `return [...document.querySelectorAll("#terminal-tabs .terminal-tab")].map((tab) => tab.dataset.tabId);`;
    const activeId = `return document.querySelector("#terminal-tabs .terminal-tab.active").dataset.tabId;`;
    const before = await app.session.execute(tabIds);
    assert.equal(await app.session.execute(activeId), before[1]);
    const labels = await windowLabels(app);
    await chooseFromTabMenu(app, ["New window", "Open duplicate in new window"], 0);

    const opened = await until(() => windowLabels(app), (now) => now.length > labels.length, 30000, "a new window");
    const moved = opened.find((label) => !labels.includes(label));
    await app.inWindow(moved, async () => {
      // The new window's page may still be starting: it opens with the copy as its one tab.
      await app.waitFor(prompt, [], 30000);
      assert.equal(await app.session.execute("return document.querySelectorAll('.terminal-tab').length;"), 1);
      await typeInTerminal(app, `echo "new-$(pwd)-window"${ENTER}`);
      await app.waitFor(`${terminalText} return terminalText().includes("new-/usr-window");`, [], 10000);
    });
    // The copy left this window, and the tab that was active is active again.
    assert.deepEqual(await app.session.execute(tabIds), before);
    assert.equal(await app.session.execute(activeId), before[1]);
    assertOneLogin();
  });

  function assertOneLogin() {
    const log = readFileSync(path.join(session.folder, "sshd.log"), "utf8");
    assert.equal(log.match(/Accepted password for/g)?.length, 1, log);
  }
});
