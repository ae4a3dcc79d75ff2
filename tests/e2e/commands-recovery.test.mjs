// Saved commands, connection recovery and the terminal font, driven through the page
// against a real sshd: a command saved in the command editor runs from the commands
// sidebar into the tab; after `cd /tmp` the session's sshd processes are killed and the
// tab reconnects by itself into /tmp; a font size chosen in the settings reaches every
// terminal.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { click, terminalText, typeInTerminal, visible, waitForPrompt } from "./lib/harness.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { skipReason, sshdProcesses } from "./lib/sshd.mjs";
import { ENTER } from "./lib/webdriver.mjs";

// The font size every terminal of the window is drawn at.
const fontSizes = `[...document.querySelectorAll(".session-terminal .xterm-rows")].map((rows) => getComputedStyle(rows).fontSize)`;

describe("saved commands, recovery and terminal font", { skip: skipReason() }, () => {
  let session;
  let app;

  before(async () => {
    session = await startServerSession("commands");
    app = session.app;
  });

  after(() => session?.stop());

  it("saves a server and connects to it, keeping its password for a reconnection", async () => {
    // A working directory runs the start-up script, which lets the session report its directory.
    await session.openTab({ workingDirectory: "~/", name: "e2e" });
  });

  it("saves a command in the editor and runs it from the commands sidebar", async () => {
    await app.session.click(await app.session.elementFrom("return document.getElementById('toggle-right-sidebar');"));
    await click(app, `return document.querySelector("#right-sidebar .command-folder-row .command-icon");`);
    await app.waitFor(`${visible} return [...document.querySelectorAll(".editor-page textarea[name=command]")].some(visible);`);
    await app.session.execute(
      `${visible} const field = [...document.querySelectorAll(".editor-page textarea[name=command]")].find(visible);
       field.focus();
       field.value = "echo kv-$((6*7))";
       field.dispatchEvent(new Event("input", { bubbles: true }));`,
    );
    await click(
      app,
      `${visible} return [...document.querySelectorAll(".editor-page form")].find(visible)
         .querySelector(".editor-primary-actions button[type=submit]");`,
    );
    await app.waitFor(
      `const play = document.querySelector("#right-sidebar .saved-command .command-play");
       return !!play && !play.disabled;`,
      [],
      10000,
    );
    await click(app, `return document.querySelector("#right-sidebar .saved-command .command-play");`);
    await app.waitFor(`${terminalText} return /^kv-42\\s*$/m.test(terminalText());`, [], 10000);
  });

  it("reconnects by itself into the directory the session was in when its sshd dies", async () => {
    await typeInTerminal(app, `cd /tmp${ENTER}`);
    // The session reports its directory within about two seconds.
    await sleep(3500);
    // The connection's sshd processes die at once; the shell below them gets no chance to end
    // the session, so the connection is simply lost.
    const killed = sshdProcesses(session.sshd.daemon.pid);
    assert.ok(killed.length > 0, "the session has an sshd process");
    for (const pid of killed) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // gone already
      }
    }
    await app.waitFor(
      `${visible} return [...document.querySelectorAll(".session-lost")].some(visible);`,
      [],
      15000,
    );
    try {
      await waitForPrompt(app);
    } catch (error) {
      await app.saveScreenshot("commands-recovery-failed.png");
      const shown = await app.session.execute(
        `return [...document.querySelectorAll(".session-page")].map((page) => page.innerText).join("\\n---\\n");`,
      );
      throw new Error(`${error.message}\n${shown}`);
    }
    await typeInTerminal(app, `echo "<$(pwd)>"${ENTER}`);
    await app.waitFor(`${terminalText} return /^<\\/tmp>\\s*$/m.test(terminalText());`, [], 10000);

    if (!(await app.session.execute(`${visible} return visible(document.getElementById("status-bar"));`))) {
      await click(app, "return document.getElementById('toggle-status-bar');");
    }
    await click(app, "return document.getElementById('toggle-connection-log');");
    const log = await app.waitFor(
      `${visible} const log = [...document.querySelectorAll(".session-connection-log")].find(visible);
       return log ? log.querySelector("pre").textContent : null;`,
    );
    const lines = log.split("\n");
    assert.ok(lines.length >= 4, log);
    await app.saveScreenshot("commands-recovery.png");
  });

  // A hidden terminal of this window follows as well; a terminal in a second window is
  // shown following in tab-moving.test.mjs.
  it("changes the font size in the settings and every terminal follows", async () => {
    if (!(await app.session.execute(`${visible} return visible(document.getElementById("servers-sidebar"));`))) {
      await click(app, "return document.getElementById('toggle-left-sidebar');");
    }
    await app.waitFor(`${visible} return visible(document.querySelector("#servers-sidebar .saved-command .server-connect"));`);
    await click(app, `return document.querySelector("#servers-sidebar .saved-command .server-connect");`);
    await app.waitFor(
      `${terminalText} return document.querySelectorAll(".session-terminal .xterm-rows").length === 2 &&
         /[$#]\\s*$/.test(terminalText().trimEnd());`,
      [],
      30000,
    );
    assert.deepEqual(await app.session.execute(`return ${fontSizes};`), ["14px", "14px"]);

    await click(app, "return document.getElementById('open-settings');");
    await click(app, "return document.getElementById('settings-terminal-link');");
    // Out of range: refused with its text, and the stored size stays.
    const refused = await app.session.execute(
      `const input = document.getElementById("terminal-font-size");
       input.value = "41";
       input.dispatchEvent(new Event("change", { bubbles: true }));
       const error = document.getElementById("terminal-font-error");
       return { shown: !error.hidden, value: input.value, stored: localStorage.getItem("kestrovan.terminal.v1") };`,
    );
    assert.equal(refused.shown, true);
    assert.equal(refused.value, "14");
    assert.equal(refused.stored, null);
    await app.session.execute(
      `const input = document.getElementById("terminal-font-size");
       input.value = "20";
       input.dispatchEvent(new Event("change", { bubbles: true }));`,
    );
    await app.waitFor(`return ${fontSizes}.every((size) => size === "20px");`);
    await app.saveScreenshot("commands-font-settings.png");
  });
});
