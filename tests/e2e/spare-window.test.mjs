// The spare window, in the real application under Openbox: the window made ahead of need for
// the next tab moved into a new window. A user never sees it (it is never mapped, so the
// window manager neither manages nor lists it) until a move takes it; the move then uses it,
// another one is made after, and closing the last window a user has still ends the
// application.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { buildCloseWindows, closeWindows, exitRecorder } from "./lib/closing.mjs";
import { findWindows, until } from "./lib/harness.mjs";
import { windowLabels } from "./lib/pointer.mjs";
import { moveByMenu, sendToNewWindow, shownWindows } from "./lib/tab-moves.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { skipReason } from "./lib/sshd.mjs";

const binary = process.env.KESTROVAN_BINARY ?? path.resolve("build/app/kestrovan");

// The label of the unclaimed spare whose page has started, from every page the driver has.
async function spareLabel(app) {
  const first = await app.session.command("GET", "/window");
  try {
    for (const handle of await app.session.allWindowHandles()) {
      await app.session.switchToWindow(handle);
      const label = await app.session.execute(`const info = window.__KESTROVAN__;
        return info && info.spare && !document.documentElement.hasAttribute("data-claimed") && window.__kestrovanAdapter
          ? info.label : null;`);
      if (label) return label;
    }
    return null;
  } finally {
    await app.session.switchToWindow(first);
  }
}

// Every top-level X window of the application named as its windows are, with its map state,
// and the windows the window manager lists as its clients.
function xWindows(app) {
  const env = { ...process.env, DISPLAY: app.xvfb.display };
  const states = findWindows(app, "--name", "^Kestrovan$").map((id) => {
    const info = execFileSync("xwininfo", ["-id", id], { env, encoding: "utf8" });
    return { id: Number(id), state: /Map State: (\w+)/.exec(info)[1] };
  });
  const clients = execFileSync("xprop", ["-root", "_NET_CLIENT_LIST"], { env, encoding: "utf8" });
  const listed = (clients.match(/0x[0-9a-f]+/gi) ?? []).map((hex) => Number.parseInt(hex, 16));
  return { states, listed };
}

describe("the spare window", { skip: skipReason() }, () => {
  let session;
  let app;
  let exit;
  let closeTool;

  before(async () => {
    session = await startServerSession("spare", {
      app: ({ folder }) => {
        closeTool = buildCloseWindows(folder);
        exit = exitRecorder(folder, binary);
        return { binary: exit.wrapper, windowManager: true };
      },
    });
    app = session.app;
  });

  after(() => session?.stop().catch(() => undefined));

  let spare;

  it("waits unseen: never mapped, not a client of the window manager, not among the windows", async () => {
    spare = await until(() => spareLabel(app), Boolean, 30000, "the spare window's page");
    const { states, listed } = xWindows(app);
    const mapped = states.filter((window) => window.state !== "IsUnMapped");
    assert.equal(states.length, 2, "the first window and the spare");
    assert.equal(mapped.length, 1);
    assert.equal(mapped[0].state, "IsViewable");
    assert.deepEqual(shownWindows(app), [String(mapped[0].id)]);
    const unmapped = states.find((window) => window.state === "IsUnMapped");
    assert.ok(listed.includes(mapped[0].id));
    assert.ok(!listed.includes(unmapped.id), "the window manager lists the spare");
    assert.deepEqual(await windowLabels(app), ["main"]);
  });

  it("takes the next tab moved into a new window; another spare is made after", async () => {
    await session.openTab();
    const moved = await sendToNewWindow(app, () => moveByMenu(app));
    assert.equal(moved, spare);
    await until(() => shownWindows(app), (ids) => ids.length === 2, 20000, "the new window to show");
    const next = await until(() => spareLabel(app), Boolean, 30000, "another spare window");
    assert.notEqual(next, spare);
    const { states } = xWindows(app);
    assert.equal(states.filter((window) => window.state === "IsUnMapped").length, 1);
    assert.deepEqual((await windowLabels(app)).sort(), ["main", moved].sort());
  });

  it("does not keep the application open once the windows a user has are closed", async () => {
    assert.equal(closeWindows(app, closeTool, shownWindows(app)), 2);
    const status = await exit.ended();
    assert.ok(status !== null, "the application was still running 20 s after its windows closed");
    assert.equal(status, "0");
  });
});
