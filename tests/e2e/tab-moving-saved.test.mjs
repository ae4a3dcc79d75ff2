// A saved server's live tab leaves its window like any other, in the real application under
// Openbox against a real sshd: the server is made in the editor ("Save and connect"), in a
// folder and bound to a saved authorization, then its tab is moved to a new window by its
// menu, and duplicated into another one. The saved record carries more than a connection
// (its description and folder), which must stay behind.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { Kestrovan, chooseFromTabMenu, terminalText, typeInTerminal, until, visible } from "./lib/harness.mjs";
import { windowLabels } from "./lib/pointer.mjs";
import { PASSWORD, USER, skipReason, startSshd } from "./lib/sshd.mjs";
import { ENTER } from "./lib/webdriver.mjs";

const AUTHORIZATION = "6a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const FOLDER = "9f8e7d6c-5b4a-4c3d-8e2f-1a0b9c8d7e6f";
const prompt = `${terminalText} return /[$#]\\s*$/.test(terminalText().trimEnd());`;
// "moved" once the saved server's tab has left this window, "failed" with the move's notice.
const outcomeHere = `const notice = document.getElementById("tab-notification");
  if (notice && !notice.hidden && notice.textContent.includes("Could not move")) return "failed";
  const here = [...document.querySelectorAll("#terminal-tabs .terminal-tab")];
  return here.some((tab) => tab.textContent.includes("Production database")) ? "" : "moved";`;
const tabCount = "return document.querySelectorAll('#terminal-tabs .terminal-tab').length;";

describe("moving a saved server's tab", { skip: skipReason() }, () => {
  let app;
  let sshd;
  let folder;

  before(async () => {
    folder = mkdtempSync(path.join(tmpdir(), "kestrovan-e2e-move-saved-"));
    sshd = await startSshd(folder, "");
    app = await Kestrovan.start({ windowManager: true });
    const saved = await app.invoke("authorization_save", {
      id: AUTHORIZATION,
      identity: { username: USER, method: "password", keyPath: "" },
      secrets: { password: PASSWORD, passphrase: "", sudoPassword: "" },
      source: null,
    });
    assert.deepEqual(saved, { ok: true, value: null });
    await app.session.execute(
      `const [authorizations, servers] = arguments;
       localStorage.setItem("kestrovan.authorizations.v1", JSON.stringify(authorizations));
       localStorage.setItem("kestrovan.servers.v1", JSON.stringify(servers));
       window.dispatchEvent(new Event("kestrovan:servers-changed"));`,
      [
        {
          version: 1,
          folders: [],
          authorizations: [{ id: AUTHORIZATION, name: "Deploy", folderId: null, username: USER, authentication: "password", keyPath: "" }],
        },
        { version: 1, folders: [{ id: FOLDER, name: "Production" }], servers: [] },
      ],
    );
  });

  after(async () => {
    await app?.stop();
    sshd?.daemon.kill("SIGTERM");
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  // Waits for a window that was not there before; its label.
  async function newWindow(labels) {
    const opened = await until(() => windowLabels(app), (now) => now.length > labels.length, 30000, "a new window");
    return opened.find((label) => !labels.includes(label));
  }

  it("makes the server in a folder, bound to an authorization, and connects it", async () => {
    await app.waitFor(`${visible} return [...document.querySelectorAll(".session-empty")].some(visible);`);
    await app.session.click(
      await app.session.elementFrom(
        `${visible} return [...document.querySelectorAll(".session-empty")].find(visible)
           .querySelectorAll(".session-empty-actions button")[1];`,
      ),
    );
    await app.waitFor(`${visible} return [...document.querySelectorAll(".server-editor-page form")].some(visible);`);
    await app.session.execute(
      `${visible} const [port, folderId, authorizationId] = arguments;
       const form = [...document.querySelectorAll(".server-editor-page form")].find(visible);
       const set = (name, value, event) => {
         const control = form.querySelector("[name=" + name + "]");
         control.value = value;
         control.dispatchEvent(new Event(event, { bubbles: true }));
       };
       set("name", "Production database", "input");
       set("host", "127.0.0.1", "input");
       set("port", String(port), "input");
       set("folderId", folderId, "change");
       set("authentication", "saved", "change");
       set("authorizationId", authorizationId, "change");`,
      [sshd.port, FOLDER, AUTHORIZATION],
    );
    await app.session.click(
      await app.session.elementFrom(
        `${visible} const form = [...document.querySelectorAll(".server-editor-page form")].find(visible);
         return [...form.querySelectorAll(".editor-primary-actions button")].find((b) => b.textContent === "Save and connect");`,
      ),
    );
    await app.waitFor(`${visible} return [...document.querySelectorAll(".session-verification")].some(visible);`, [], 30000);
    await app.session.click(
      await app.session.elementFrom(
        `${visible} return [...document.querySelectorAll(".session-verification")].find(visible)
           .querySelector(".session-verification-actions .primary");`,
      ),
    );
    await app.waitFor(prompt, [], 30000);
    const stored = await app.session.execute(`return JSON.parse(localStorage.getItem("kestrovan.servers.v1")).servers;`);
    assert.equal(stored.length, 1);
    assert.equal(stored[0].folderId, FOLDER);
    assert.equal(stored[0].authorizationId, AUTHORIZATION);
  });

  it("opens a duplicate in a new window and leaves no extra session here", async () => {
    const labels = await windowLabels(app);
    const before = await app.session.execute(tabCount);
    await chooseFromTabMenu(app, ["New window", "Open duplicate in new window"]);
    const opened = await newWindow(labels);
    await app.inWindow(opened, async () => {
      await app.waitFor(prompt, [], 30000);
      await typeInTerminal(app, `echo dup-$((6*7))${ENTER}`);
      await app.waitFor(`${terminalText} return terminalText().includes("dup-42");`, [], 10000);
    });
    assert.equal(await app.session.execute(tabCount), before);
  });

  it("moves the tab to a new window by its menu, with its session", async () => {
    await typeInTerminal(app, `echo before-$((2+3))${ENTER}`);
    await app.waitFor(`${terminalText} return terminalText().includes("before-5");`, [], 10000);
    // A new window's page must answer within 8 s; on a loaded machine its start-up can take
    // longer, and the tab then stays here with its session and the failure notice: again.
    let opened;
    for (let attempt = 1; !opened; attempt++) {
      await app.session.execute(`const notice = document.getElementById("tab-notification"); if (notice) notice.hidden = true;`);
      const labels = await windowLabels(app);
      await chooseFromTabMenu(app, ["New window", "Move tab to new window"]);
      const outcome = await until(
        () => app.session.execute(outcomeHere),
        Boolean,
        30000,
        "the move's outcome",
      );
      if (outcome === "moved") opened = await newWindow(labels);
      else assert.ok(attempt < 5, "the tab did not leave its window in five attempts");
    }
    await app.inWindow(opened, async () => {
      await app.waitFor(`${terminalText} return terminalText().includes("before-5");`, [], 30000);
      await typeInTerminal(app, `echo after-$((3+4))${ENTER}`);
      await app.waitFor(`${terminalText} return terminalText().includes("after-7");`, [], 10000);
    });
  });
});
