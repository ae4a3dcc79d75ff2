// Closing a window in the middle of a tab move, in the real application under Openbox
// against a real sshd. The application holds every move at the step where the new window
// has answered and nothing is committed yet (a test-only hook), so the window closes at
// exactly that point. Afterwards no session may be left without a window (sshd still has
// the connection only while a window shows its session) and no window may be left half-made.
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { buildCloseWindows, closeWindows } from "./lib/closing.mjs";
import {
  terminalText,
  typeInTerminal,
  until,
  visible,
} from "./lib/harness.mjs";
import { windowLabels } from "./lib/pointer.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { moveByMenu, shownWindows as shownWindowsOf } from "./lib/tab-moves.mjs";
import { skipReason, sshdProcesses } from "./lib/sshd.mjs";
import { ENTER } from "./lib/webdriver.mjs";

const prompt = `${terminalText} return /[$#]\\s*$/.test(terminalText().trimEnd());`;

describe("closing a window in the middle of a tab move", { skip: skipReason() }, () => {
  let session;
  let app;
  let hold;
  let closeTool;

  // The label of the destination once a move is held; the move goes on when released.
  const heldAt = async () => {
    await until(() => existsSync(hold), Boolean, 20000, "the move to reach its held step");
    return readFileSync(hold, "utf8");
  };
  const release = () => rmSync(hold, { force: true });
  const shownWindows = () => shownWindowsOf(app);
  // Asks one window to close as its window manager's close button would.
  const closeWindow = (id) => closeWindows(app, closeTool, [id]);
  const connections = () => sshdProcesses(session.sshd.daemon.pid).length;
  const labelsWithout = (label) => until(() => windowLabels(app), (labels) => !labels.includes(label), 20000, `${label} to close`);

  before(async () => {
    session = await startServerSession("move-close", {
      app: ({ folder }) => {
        hold = path.join(folder, "move-held");
        closeTool = buildCloseWindows(folder);
        return { windowManager: true, env: { KESTROVAN_TEST_MOVE_HOLD: `answered:${hold}` } };
      },
    });
    app = session.app;
  });

  after(async () => {
    if (hold) release();
    await session?.stop();
  });

  it("closing the new window leaves the tab and its running session in the source", async () => {
    await session.openTab();
    const [main] = shownWindows();
    await moveByMenu(app);
    const destination = await heldAt();
    // The new window has shown itself and answered; the session is not committed to it yet.
    const opened = await until(shownWindows, (ids) => ids.length === 2, 20000, "the new window to show");
    closeWindow(opened.find((id) => id !== main));
    await labelsWithout(destination);
    release();

    await app.waitFor(
      `${visible} const notice = document.getElementById("tab-notification");
       return visible(notice) && notice.textContent.includes("Could not move");`,
      [],
      15000,
    );
    assert.equal(await app.session.execute("return document.querySelectorAll('.terminal-tab').length;"), 1);
    await typeInTerminal(app, `echo alive-$((6*7))${ENTER}`);
    await app.waitFor(`${terminalText} return terminalText().includes("alive-42");`, [], 10000);
    assert.deepEqual(await windowLabels(app), ["main"]);
    assert.deepEqual(shownWindows(), [main]);
    assert.ok(connections() > 0, "sshd no longer has the connection");
  });

  it("closing the source window ends its session and the window opened for the move", async () => {
    const [main] = shownWindows();
    // Into a first new window, released at once: that window is the source next.
    await moveByMenu(app);
    const first = await heldAt();
    release();
    await app.waitFor(
      `${visible} return document.querySelectorAll('.terminal-tab').length === 1 &&
         [...document.querySelectorAll(".session-empty")].some(visible);`,
      [],
      15000,
    );
    const firstId = (await until(shownWindows, (ids) => ids.length === 2, 20000, "the first new window")).find((id) => id !== main);
    await app.inWindow(first, async () => {
      await app.waitFor(prompt, [], 10000);
      await moveByMenu(app);
    });
    const second = await heldAt();
    closeWindow(firstId);
    await labelsWithout(first);
    release();

    // The move fails: the window made for it goes, and with its window the session ended.
    await labelsWithout(second);
    assert.deepEqual(await windowLabels(app), ["main"]);
    assert.deepEqual(shownWindows(), [main]);
    await until(connections, (count) => count === 0, 10000, "sshd to lose the connection");
    assert.equal(await app.session.execute("return document.querySelectorAll('.terminal-tab').length;"), 1);
  });
});
