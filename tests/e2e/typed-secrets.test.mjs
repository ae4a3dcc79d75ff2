// A password typed at a saved server's login prompt with "Remember password" ticked is
// stored only once the real sshd has accepted it: a typo never replaces it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { fillServerEditor, visible, waitForPrompt } from "./lib/harness.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { PASSWORD, USER, skipReason } from "./lib/sshd.mjs";

describe("passwords typed at the login prompt", { skip: skipReason() }, () => {
  let session;
  let app;

  before(async () => {
    session = await startServerSession("typed");
    app = session.app;
  });

  after(() => session?.stop());

  // What the vault holds for the saved server, as the page asks it.
  async function stored() {
    const id = await app.session.execute(
      `return JSON.parse(localStorage.getItem("kestrovan.servers.v1")).servers[0].id;`,
    );
    const identity = { wireguardProfileId: null, host: "127.0.0.1", port: session.sshd.port, username: USER, method: "password", keyPath: "" };
    const status = await app.invoke("credential_status", { id, identity });
    assert.equal(status.ok, true, status.error);
    return status.value.password;
  }

  // Types into the shown login form (its "Remember password" left ticked) and submits it.
  async function submitPassword(password) {
    await app.waitFor(`${visible} return [...document.querySelectorAll(".session-login")].some(visible);`, [], 20000);
    await app.session.execute(
      `${visible} const form = [...document.querySelectorAll(".session-login")].find(visible);
       const remember = form.querySelector(".session-remember input");
       if (remember && !remember.checked) throw new Error("Remember password is not ticked");
       const input = form.querySelector("input[type=password]");
       input.value = arguments[0];
       input.dispatchEvent(new Event("input", { bubbles: true }));
       form.requestSubmit();`,
      [password],
    );
  }

  it("keeps a refused password out of the vault and stores the accepted one", async () => {
    await app.waitFor(`${visible} return [...document.querySelectorAll(".session-empty")].some(visible);`);
    await app.session.click(
      await app.session.elementFrom(
        `${visible} return [...document.querySelectorAll(".session-empty")].find(visible)
           .querySelectorAll(".session-empty-actions button")[1];`,
      ),
    );
    await fillServerEditor(app, { name: "Typed", host: "127.0.0.1", port: session.sshd.port, username: USER, password: "" });
    await app.session.click(
      await app.session.elementFrom(
        `${visible} const form = [...document.querySelectorAll(".server-editor-page form")].find(visible);
         return [...form.querySelectorAll(".editor-primary-actions button")].find((b) => b.textContent === "Save and connect");`,
      ),
    );

    await submitPassword("not-the-password");
    await app.session.click(
      await app.waitFor(
        `${visible} const box = [...document.querySelectorAll(".session-verification")].find(visible);
         return box ? box.querySelector(".session-verification-actions .primary") : null;`,
        [],
        20000,
      ),
    );
    // The server refuses it: the form asks again, and nothing was stored.
    await app.waitFor(
      `${visible} return [...document.querySelectorAll(".session-notice")].some((n) => visible(n) && n.textContent !== "");`,
      [],
      20000,
    );
    assert.equal(await stored(), false);

    await submitPassword(PASSWORD);
    await waitForPrompt(app);
    const deadline = Date.now() + 10000;
    while (!(await stored())) {
      assert.ok(Date.now() < deadline, "the accepted password was never stored");
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  });
});
