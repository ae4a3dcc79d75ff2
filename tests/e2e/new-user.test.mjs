// A new user's first server, through the page only: on empty data folders the empty
// tab's "New server" opens the editor, the server is saved with its password, appears
// in the servers sidebar and opens a shell from there; after a restart the saved
// server, its password and the trusted host key are all still there.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { Kestrovan, connectFromSidebar, fillServerEditor, terminalText, typeInTerminal, visible, waitForPrompt } from "./lib/harness.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { PASSWORD, USER, skipReason } from "./lib/sshd.mjs";
import { ENTER } from "./lib/webdriver.mjs";

const SERVER_NAME = "Test sshd";

// Waits for the shell's prompt, then checks that typed commands run as the test user.
async function expectShell(app) {
  await app.waitFor(`${visible} return [...document.querySelectorAll(".session-terminal .xterm-rows")].some(visible);`, [], 15000);
  await waitForPrompt(app);
  await typeInTerminal(app, `echo "[$(id -un)]"${ENTER}`);
  await app.waitFor(`${terminalText} return terminalText().split("\\n").some((line) => line.trim() === arguments[0]);`, [
    `[${USER}]`,
  ]);
}

describe("new user", { skip: skipReason() }, () => {
  let session;
  let home;
  let app;

  before(async () => {
    session = await startServerSession("new", { app: false });
    home = session.scratch("home");
  });

  after(async () => {
    await app?.stop();
    await session?.stop();
  });

  it("saves a first server with its password and opens it from the sidebar", async () => {
    app = await Kestrovan.start({ home });
    await app.waitFor(`${visible} return [...document.querySelectorAll(".session-empty")].some(visible);`);
    const create = await app.session.elementFrom(
      `${visible} const page = [...document.querySelectorAll(".session-empty")].find(visible);
       const [choose, create] = page.querySelectorAll(".session-empty-actions button");
       return visible(choose) ? null : create;`,
    );
    assert.ok(create, "with no servers the empty tab offers only a new server");
    await app.session.click(create);

    await fillServerEditor(app, { name: SERVER_NAME, host: "127.0.0.1", port: session.sshd.port, username: USER, password: PASSWORD });
    const save = await app.session.elementFrom(
      `${visible} return [...document.querySelectorAll(".server-editor-page form")].find(visible)
         .querySelector(".editor-primary-actions button");`,
    );
    await app.session.click(save);
    await app.waitFor(
      `${visible} return [...document.querySelectorAll("#servers-sidebar .saved-server .command-label")]
         .some((label) => label.textContent === arguments[0]);`,
      [SERVER_NAME],
    );

    await connectFromSidebar(app, SERVER_NAME);
    const address = await app.waitFor(
      `${visible} const box = [...document.querySelectorAll(".session-verification")].find(visible);
       return box ? box.querySelector(".session-verify-address").textContent : null;`,
      [],
      15000,
    );
    assert.equal(address, `127.0.0.1:${session.sshd.port}`);
    await app.session.click(
      await app.session.elementFrom(
        `${visible} return [...document.querySelectorAll(".session-verification")].find(visible)
           .querySelector(".session-verification-actions .primary");`,
      ),
    );
    // The saved password logs in: the page never asks for it.
    await expectShell(app);
    assert.equal(await app.session.execute(`${visible} return [...document.querySelectorAll(".session-login")].some(visible);`), false);
    await app.saveScreenshot("new-user.png");
    await app.stop();
    app = undefined;
  });

  it("finds the server, its password and its host key after a restart", async () => {
    // Left running when the first test failed: one application per home folder.
    await app?.stop();
    app = await Kestrovan.start({ home });
    await connectFromSidebar(app, SERVER_NAME);
    // A trusted key and a saved password: straight to the shell, with no question asked.
    await expectShell(app);
    const asked = await app.session.execute(
      `${visible} return [...document.querySelectorAll(".session-verification, .session-login")].some(visible);`,
    );
    assert.equal(asked, false);
  });
});
