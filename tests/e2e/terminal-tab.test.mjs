// A terminal tab driven through the page as a user drives it, against a real sshd: the
// empty tab's "New server", the server editor, the host-key question, typing into the
// terminal, a window resize the shell follows, and the ended session after `exit`.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { fillServerEditor, terminalText, typeInTerminal, visible, waitForPrompt } from "./lib/harness.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { PASSWORD, USER, skipReason } from "./lib/sshd.mjs";
import { ENTER } from "./lib/webdriver.mjs";


describe("terminal tab", { skip: skipReason() }, () => {
  let session;
  let app;

  before(async () => {
    session = await startServerSession("tab");
    app = session.app;
  });

  after(() => session?.stop());

  it("connects from the server editor, runs commands, follows a resize and ends on exit", async () => {
    // The first tab is empty; its second action opens a new server editor.
    await app.waitFor(`${visible} return [...document.querySelectorAll(".session-empty")].some(visible);`);
    const create = await app.session.elementFrom(
      `${visible} return [...document.querySelectorAll(".session-empty")].find(visible)
         .querySelectorAll(".session-empty-actions button")[1];`,
    );
    await app.session.click(create);

    await fillServerEditor(app, { host: "127.0.0.1", port: session.sshd.port, username: USER, password: PASSWORD });
    const connect = await app.session.elementFrom(
      `${visible} const form = [...document.querySelectorAll(".server-editor-page form")].find(visible);
       return form.querySelector(".editor-primary-actions button[type=submit]");`,
    );
    await app.session.click(connect);

    // The host key is unknown: the page asks, showing the address it connects to.
    const address = await app.waitFor(
      `${visible} const box = [...document.querySelectorAll(".session-verification")].find(visible);
       return box ? box.querySelector(".session-verify-address").textContent : null;`,
      [],
      15000,
    );
    assert.equal(address, `127.0.0.1:${session.sshd.port}`);
    const trust = await app.session.elementFrom(
      `${visible} return [...document.querySelectorAll(".session-verification")].find(visible)
         .querySelector(".session-verification-actions .primary");`,
    );
    await app.session.click(trust);

    await app.waitFor(`${visible} return [...document.querySelectorAll(".session-terminal .xterm-rows")].some(visible);`, [], 15000);
    await waitForPrompt(app);
    await typeInTerminal(app, `echo hel''lo${ENTER}`);
    await app.waitFor(`${terminalText} return /^hello\\s*$/m.test(terminalText());`);
    // Output that is not UTF-8 ("été" in Latin-1) shows one replacement character for each
    // byte that does not decode, not nothing.
    await typeInTerminal(app, `printf '\\351t\\351\\n'${ENTER}`);
    await app.waitFor(`${terminalText} return /^\\ufffdt\\ufffd\\s*$/m.test(terminalText());`);

    // `stty size` inside markers, so the typed command line never matches.
    const sttySize = async () => {
      await typeInTerminal(app, `echo "<$(stty size)>"${ENTER}`);
      const found = await app.waitFor(
        `${terminalText} const all = [...terminalText().matchAll(/^<(\\d+) (\\d+)>\\s*$/gm)];
         return all.length > arguments[0] ? all.map((m) => [Number(m[1]), Number(m[2])]) : null;`,
        [sizes],
      );
      sizes += 1;
      return found.at(-1);
    };
    let sizes = 0;
    const rowsShown = () =>
      app.session.execute(
        `${visible} return [...document.querySelectorAll(".session-terminal .xterm-rows")].find(visible).children.length;`,
      );

    const [rowsBefore, colsBefore] = await sttySize();
    assert.equal(rowsBefore, await rowsShown());
    assert.ok(colsBefore > 20, `columns ${colsBefore}`);

    const rect = await app.session.windowRect();
    await app.session.setWindowRect({ width: Math.round(rect.width * 0.7), height: Math.round(rect.height * 0.7) });
    await app.waitFor(
      `${visible} const rows = [...document.querySelectorAll(".session-terminal .xterm-rows")].find(visible);
       return rows.children.length < arguments[0];`,
      [rowsBefore],
    );
    // The new size reaches the shell shortly after the terminal refits.
    let rowsAfter;
    let colsAfter;
    for (let attempt = 0; attempt < 20; attempt += 1) {
      [rowsAfter, colsAfter] = await sttySize();
      if (rowsAfter === (await rowsShown()) && colsAfter < colsBefore) break;
    }
    assert.equal(rowsAfter, await rowsShown());
    assert.ok(rowsAfter < rowsBefore, `rows ${rowsBefore} -> ${rowsAfter}`);
    assert.ok(colsAfter < colsBefore, `columns ${colsBefore} -> ${colsAfter}`);
    await app.saveScreenshot("terminal-tab.png");

    await typeInTerminal(app, `exit${ENTER}`);
    const ended = await app.waitFor(
      `${visible} const lost = [...document.querySelectorAll(".session-lost")].find(visible);
       if (!lost) return null;
       return { heading: lost.querySelector("h1").textContent,
                retry: visible(lost.querySelector(".session-lost-actions .primary")),
                terminal: [...document.querySelectorAll(".session-terminal")].some(visible) };`,
      [],
      15000,
    );
    assert.equal(ended.retry, true, JSON.stringify(ended));
    if ((await app.session.execute("return document.documentElement.lang;")).startsWith("en")) {
      assert.equal(ended.heading, "Session ended");
    }
  });
});

describe("terminal tab on a server that gives no terminal", { skip: skipReason() }, () => {
  let session;
  let app;

  before(async () => {
    session = await startServerSession("notty", { sshdLines: ["PermitTTY no"] });
    app = session.app;
  });

  after(() => session?.stop());

  it("runs each typed line on Enter and says that the server gave no terminal", async () => {
    // A shell without a terminal shows no prompt and echoes nothing.
    await session.openTab({ prompt: false });
    await app.waitFor(`${visible} return [...document.querySelectorAll(".session-terminal .xterm-rows")].some(visible);`, [], 15000);
    const notice = await app.waitFor(
      `${visible} const notice = [...document.querySelectorAll(".session-notice")].find(visible);
       return notice ? notice.textContent : null;`,
    );
    if ((await app.session.execute("return document.documentElement.lang;")).startsWith("en")) {
      assert.match(notice, /The server gave no terminal/);
    }
    // Nothing typed is echoed, so the words show only as the commands' output (each line
    // ends in a bare line feed: the second starts where the first ended).
    await typeInTerminal(app, `echo fir''st${ENTER}`);
    await app.waitFor(`${terminalText} return /first/.test(terminalText());`);
    await typeInTerminal(app, `echo sec''ond${ENTER}`);
    await app.waitFor(`${terminalText} return /second/.test(terminalText());`);
  });
});
