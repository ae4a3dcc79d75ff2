// A server set to a saved authorization ("From saved") logs in with the authorization's
// stored password or key passphrase, with no prompt: through the page's server editor
// ("Save and connect") and through "ssh_connect" directly, against a real OpenSSH sshd.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { terminalText, visible } from "./lib/harness.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { PASSWORD, USER, connectFromPage, request, skipReason } from "./lib/sshd.mjs";

const PASSPHRASE = "Kv-key-phrase-3";
const PASSWORD_AUTHORIZATION = "2b7c1d90-5e4f-4a3b-8c2d-1e0f9a8b7c61";
const KEY_AUTHORIZATION = "8e3f2a10-4b5c-4d6e-9f70-a1b2c3d4e5f6";
// A saved server's id under which nothing is stored.
const BARE_SERVER = "c4d5e6f7-0812-4a3b-9c4d-5e6f70819203";

describe("logins through a saved authorization", { skip: skipReason() }, () => {
  let session;
  let app;
  let reference;

  before(async () => {
    session = await startServerSession("authorization", { clientKey: { file: "id_phrase", passphrase: PASSPHRASE }, keyDialog: true });
    app = session.app;

    // Two authorizations with their secrets in the vault and in the page's library.
    const saved = await app.invoke("authorization_save", {
      id: PASSWORD_AUTHORIZATION,
      identity: { username: USER, method: "password", keyPath: "" },
      secrets: { password: PASSWORD, passphrase: "", sudoPassword: "" },
      source: null,
    });
    assert.deepEqual(saved, { ok: true, value: null });
    const picked = await app.invoke("authorization_pick_key", { id: KEY_AUTHORIZATION });
    assert.equal(picked.ok, true, picked.error);
    reference = picked.value;
    const savedKey = await app.invoke("authorization_save", {
      id: KEY_AUTHORIZATION,
      identity: { username: USER, method: "key", keyPath: reference },
      secrets: { password: "", passphrase: PASSPHRASE, sudoPassword: "" },
      source: null,
    });
    assert.deepEqual(savedKey, { ok: true, value: null });
    const entry = (id, name, authentication, keyPath) => ({ id, name, folderId: null, username: USER, authentication, keyPath });
    await app.session.execute(
      `localStorage.setItem("kestrovan.authorizations.v1", JSON.stringify(arguments[0]));`,
      [
        {
          version: 1,
          folders: [],
          authorizations: [
            entry(PASSWORD_AUTHORIZATION, "Test password", "password", ""),
            entry(KEY_AUTHORIZATION, "Test key", "key", reference),
          ],
        },
      ],
    );
  });

  after(() => session?.stop());

  const loggedIn = (answer) => answer.events.some((event) => event.type === "connected");

  it("logs in with the authorization's secrets, and refuses a named server credential that is not stored", async () => {
    for (const extra of [
      { method: "password", authorizationId: PASSWORD_AUTHORIZATION },
      { method: "key", keyPath: reference, authorizationId: KEY_AUTHORIZATION },
    ]) {
      const answer = await connectFromPage(app, request(session.sshd.port, extra));
      assert.ok(loggedIn(answer), JSON.stringify(answer));
      const named = await connectFromPage(app, request(session.sshd.port, { ...extra, credentialId: BARE_SERVER }));
      assert.equal(named.error, "credential-unavailable", JSON.stringify(named));
      assert.deepEqual(named.events, []);
    }
  });

  // From the shown empty tab: "New server", the server set to the authorization, "Save and
  // connect"; a new host key is trusted. Resolves once the shell's prompt shows.
  async function saveAndConnect(name, authorizationId) {
    const create = await app.waitFor(
      `${visible} const page = [...document.querySelectorAll(".session-empty")].find(visible);
       return page ? page.querySelectorAll(".session-empty-actions button")[1] : null;`,
    );
    await app.session.click(create);
    await app.waitFor(`${visible} return [...document.querySelectorAll(".server-editor-page form")].some(visible);`);
    await app.session.execute(
      `${visible} const [values, authorizationId] = arguments;
       const form = [...document.querySelectorAll(".server-editor-page form")].find(visible);
       const set = (control, value, event) => {
         control.value = value;
         control.dispatchEvent(new Event(event, { bubbles: true }));
       };
       for (const [field, value] of Object.entries(values)) set(form.querySelector("[name=" + field + "]"), value, "input");
       set(form.querySelector("select[name=authentication]"), "saved", "change");
       set(form.querySelector("select[name=authorizationId]"), authorizationId, "change");`,
      [{ name, host: "127.0.0.1", port: String(session.sshd.port) }, authorizationId],
    );
    const saveConnect = await app.session.elementFrom(
      `${visible} const form = [...document.querySelectorAll(".server-editor-page form")].find(visible);
       return [...form.querySelectorAll(".editor-primary-actions button")].find((b) => b.textContent === "Save and connect");`,
    );
    await app.session.click(saveConnect);
    const deadline = Date.now() + 30000;
    for (;;) {
      const shown = await app.session.execute(
        `${terminalText} const box = [...document.querySelectorAll(".session-verification")].find(visible);
         if (box) return "host-key";
         if ([...document.querySelectorAll(".session-login")].some(visible)) return "login";
         return /[$#]\\s*$/.test(terminalText().trimEnd()) ? "shell" : null;`,
      );
      if (shown === "shell") return;
      assert.notEqual(shown, "login", "the tab asked for a secret the authorization holds");
      if (shown === "host-key") {
        await app.session.click(
          await app.session.elementFrom(
            `${visible} return [...document.querySelectorAll(".session-verification")].find(visible)
               .querySelector(".session-verification-actions .primary");`,
          ),
        );
      }
      assert.ok(Date.now() < deadline, "no shell prompt in time");
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  it("a new server set to a password authorization logs in on 'Save and connect' with no prompt", async () => {
    await saveAndConnect("Bound by password", PASSWORD_AUTHORIZATION);
  });

  it("a new server set to a passphrase-protected key authorization logs in with no prompt", async () => {
    await app.session.click(await app.session.elementFrom(`return document.getElementById("new-terminal");`));
    await saveAndConnect("Bound by key", KEY_AUTHORIZATION);
  });
});
