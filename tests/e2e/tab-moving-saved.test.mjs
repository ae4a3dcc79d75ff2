// A saved server's live tab leaves its window like any other, in the real application under
// Openbox against a real sshd: it is duplicated into a new window, moved to another by its
// menu, and from there dragged out with the X pointer into a third; each time the new
// window's terminal answers and the window it left holds what it should. Two servers: one
// made in the editor ("Save and connect"), in a folder and bound to a saved authorization;
// one with a description, a folder, an authorization and a VPN profile, whose sshd is
// reachable only through the tunnel (in the WireGuard peer's network namespace). A saved
// record carries more than a connection, which must stay behind.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import {
  Kestrovan,
  chooseFromTabMenu,
  connectFromSidebar,
  terminalText,
  typeInTerminal,
  until,
  visible,
} from "./lib/harness.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { dragOut, moveByMenu, sendToNewWindow, shownWindows } from "./lib/tab-moves.mjs";
import { PASSWORD, USER, skipReason } from "./lib/sshd.mjs";
import { ENTER } from "./lib/webdriver.mjs";
import { WireGuardPeer, keyPair, peerSkipReason } from "./lib/wireguard-peer.mjs";

const AUTHORIZATION = "6a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const FOLDER = "9f8e7d6c-5b4a-4c3d-8e2f-1a0b9c8d7e6f";
const prompt = `${terminalText} return /[$#]\\s*$/.test(terminalText().trimEnd());`;
// The tabs of the window as their names are read out.
const tabTitles = "return [...document.querySelectorAll('#terminal-tabs .tab-select')].map((tab) => tab.getAttribute('aria-label'));";
const shownText = `${terminalText} return terminalText().includes(arguments[0]);`;

// Starts the application under Openbox with the authorization "Deploy" (its password in
// the vault), the server folder "Production" and the servers that `servers` makes in it.
async function startWithLibraries(servers = async () => []) {
  const app = await Kestrovan.start({ windowManager: true });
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
      { version: 1, folders: [{ id: FOLDER, name: "Production" }], servers: await servers(app) },
    ],
  );
  return app;
}

// Trusts the shown host key and waits for the shell's prompt.
async function trustAndWait(app) {
  await app.waitFor(`${visible} return [...document.querySelectorAll(".session-verification")].some(visible);`, [], 30000);
  await app.session.click(
    await app.session.elementFrom(
      `${visible} return [...document.querySelectorAll(".session-verification")].find(visible)
         .querySelector(".session-verification-actions .primary");`,
    ),
  );
  await app.waitFor(prompt, [], 30000);
}

// The shown terminal prints `marker` with the address sshd sees the session come from,
// which must be `client`; the command line itself never holds that text.
async function answersFrom(app, marker, client) {
  await typeInTerminal(app, `echo ${marker}-\${SSH_CONNECTION%% *}${ENTER}`);
  await app.waitFor(shownText, [`${marker}-${client}`], 10000);
}

// The three ways out of its window for the tab `title`, connected in the first window of
// `run.app`, whose sessions come from `run.client`.
function leavesItsWindow(run, title) {
  // The window the tab was last sent to: its label and X id.
  let holder;

  it("opens a duplicate in a new window and leaves no extra session here", async () => {
    const { app, client } = run;
    const titles = await app.session.execute(tabTitles);
    const opened = await sendToNewWindow(app, () => chooseFromTabMenu(app, ["New window", "Open duplicate in new window"]));
    await app.inWindow(opened, async () => {
      await app.waitFor(prompt, [], 30000);
      await answersFrom(app, "duplicated", client);
    });
    assert.deepEqual(await app.session.execute(tabTitles), titles);
  });

  it("moves the tab to a new window by its menu, with its session", async () => {
    const { app, client } = run;
    await answersFrom(app, "before", client);
    const shown = shownWindows(app);
    const label = await sendToNewWindow(app, () => moveByMenu(app));
    assert.equal((await app.session.execute(tabTitles)).includes(title), false);
    await app.inWindow(label, async () => {
      await app.waitFor(shownText, [`before-${client}`], 30000);
      await answersFrom(app, "moved", client);
    });
    const now = await until(() => shownWindows(app), (ids) => ids.length > shown.length, 10000, "the new window to show");
    holder = { label, id: now.find((id) => !shown.includes(id)) };
  });

  it("drags the tab out of that window into a new one, with its session", async () => {
    const { app, client } = run;
    const opened = await app.inWindow(holder.label, async () => {
      const label = await sendToNewWindow(app, () => dragOut(app, holder.id));
      // The window it left keeps one empty tab.
      assert.deepEqual(await app.session.execute(tabTitles), ["Empty tab"]);
      return label;
    });
    await app.inWindow(opened, async () => {
      await app.waitFor(shownText, [`moved-${client}`], 30000);
      await answersFrom(app, "dragged", client);
      assert.deepEqual(await app.session.execute(tabTitles), [title]);
    });
  });
}

describe("moving the tab of a server saved in the editor", { skip: skipReason() }, () => {
  const run = { client: "127.0.0.1" };
  let session;

  before(async () => {
    session = await startServerSession("move-saved", { app: false });
    run.app = session.app = await startWithLibraries();
  });

  after(() => session?.stop());

  it("makes the server in a folder, bound to an authorization, and connects it", async () => {
    const { app } = run;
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
      [session.sshd.port, FOLDER, AUTHORIZATION],
    );
    await app.session.click(
      await app.session.elementFrom(
        `${visible} const form = [...document.querySelectorAll(".server-editor-page form")].find(visible);
         return [...form.querySelectorAll(".editor-primary-actions button")].find((b) => b.textContent === "Save and connect");`,
      ),
    );
    await trustAndWait(app);
    const stored = await app.session.execute(`return JSON.parse(localStorage.getItem("kestrovan.servers.v1")).servers;`);
    assert.equal(stored.length, 1);
    assert.equal(stored[0].folderId, FOLDER);
    assert.equal(stored[0].authorizationId, AUTHORIZATION);
  });

  leavesItsWindow(run, "Production database");
});

describe("moving the tab of a saved server behind a VPN", { skip: skipReason() ?? peerSkipReason() }, () => {
  const run = {};
  const ours = keyPair();
  let peer;
  let session;

  before(async () => {
    peer = await WireGuardPeer.start(ours.pub);
    // Listening in the peer's namespace: on its tunnel address, and on its link to us only
    // to see it start.
    session = await startServerSession("move-vpn", {
      where: { namespace: peer.namespace, addresses: [peer.address, peer.tunnelAddress] },
      app: false,
    });
    run.client = peer.clientAddress;
    run.app = session.app = await startWithLibraries(async (app) => {
      const profile = await app.invoke("wireguard_save", { id: null, name: "Office", folderId: null, config: peer.config(ours.secret) });
      assert.equal(profile.ok, true, profile.error);
      return [
        {
          id: "2b7e4c1d-9a3f-4e8b-b6d5-0c1f2e3d4a5b",
          name: "Build host",
          host: peer.tunnelAddress,
          port: session.sshd.port,
          username: USER,
          authentication: "password",
          keyPath: "",
          description: "Reached through the office tunnel only",
          folderId: FOLDER,
          authorizationId: AUTHORIZATION,
          wireguardProfileId: profile.value,
        },
      ];
    });
  });

  after(async () => {
    await session?.stop();
    peer?.stop();
  });

  it("connects the server from the sidebar, through the tunnel", async () => {
    await connectFromSidebar(run.app, "Build host");
    await trustAndWait(run.app);
    await answersFrom(run.app, "connected", run.client);
  });

  leavesItsWindow(run, "Build host");
});
