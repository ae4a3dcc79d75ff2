// Moving a live terminal tab between windows in the real application under Openbox,
// against a real sshd: the tab is dragged with the X pointer out of the first window into
// a new one, then back onto the first window's strip, while the remote shell prints
// numbers; the destination's terminal holds every number once, in order.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import {
  click,
  terminalText,
  typeInTerminal,
  until,
  visible,
  xdotool,
} from "./lib/harness.mjs";
import { buildCloseWindows, closeWindows } from "./lib/closing.mjs";
import { activeTabPoint, drag, screenPoint, stripPoint, windowLabels } from "./lib/pointer.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { dragOut, moveByMenu, sendToNewWindow } from "./lib/tab-moves.mjs";
import { skipReason } from "./lib/sshd.mjs";
import { ENTER } from "./lib/webdriver.mjs";

const COUNT = 600;
// The font size every terminal of the window is drawn at.
const fontSizes = `[...document.querySelectorAll(".session-terminal .xterm-rows")].map((rows) => getComputedStyle(rows).fontSize)`;
// The markers are printed in two halves, so the echoed command line never contains them.
const LOOP = `clear; printf '%s%s' BE G; for i in $(seq 1 ${COUNT}); do printf '%d ' $i; sleep 0.05; done; printf '%s%s\\n' EN D`;

// The shown terminal's rows joined as one text: the numbers wrap across rows.
const joined = `${terminalText} const joined = () => terminalText().split("\\n").join("");`;

function numbersIn(text) {
  const start = text.indexOf("BEG");
  if (start < 0) return [];
  const end = text.indexOf("END", start);
  return text
    .slice(start + 3, end < 0 ? undefined : end)
    .split(/\s+/)
    .filter(Boolean)
    .map(Number);
}

describe("moving a live terminal tab between windows", { skip: skipReason() }, () => {
  let session;
  let app;
  let mainId; // the first window's X id
  let movedByMenu; // the label of the window the session's tab went to by its menu

  before(async () => {
    session = await startServerSession("move", { app: { windowManager: true } });
    app = session.app;
  });

  after(() => session?.stop());

  it("keeps the output whole while the tab goes to a new window and back", async () => {
    await session.openTab();
    const main = xdotool(app, "getactivewindow").trim();
    mainId = main;
    await typeInTerminal(app, `${LOOP}${ENTER}`);
    await app.waitFor(`${joined} return /BEG\\d+ \\d+ \\d+ /.test(joined());`, [], 10000);

    // Out of the first window, below it: a new window opens under the pointer.
    const moved = await sendToNewWindow(app, () => dragOut(app, main));
    await app.inWindow(moved, () => app.waitFor(`${joined} return /BEG\\d+ \\d+ /.test(joined());`, [], 10000));

    // From the new window onto the first window's strip.
    const second = await until(() => xdotool(app, "getactivewindow").trim(), (id) => id !== main);
    const back = await app.inWindow(moved, () => screenPoint(app, second, activeTabPoint));
    const target = await screenPoint(app, main, stripPoint);
    await drag(app, back, target);
    await app.waitFor("return document.querySelectorAll('.terminal-tab').length === 2;");

    // The loop runs about 30 s, longer on a loaded machine.
    const text = await app.waitFor(`${joined} const all = joined(); return all.includes("END") ? all : "";`, [], 120000).catch(async (error) => {
      throw new Error(`${error.message}\nlast shown: ${(await app.session.execute(`${joined} return joined();`)).slice(-300)}`);
    });
    assert.deepEqual(numbersIn(text), Array.from({ length: COUNT }, (_, index) => index + 1));
  });

  it("moves a tab by its menu, and a font size chosen in the first window reaches it", async () => {
    // The empty tab goes first, so that only the moving tab is left to leave.
    await app.session.execute(`document.querySelector(".terminal-tab:not(.active) .tab-close").click();`);
    await app.waitFor("return document.querySelectorAll('.terminal-tab').length === 1;");
    const moved = await sendToNewWindow(app, () => moveByMenu(app));
    movedByMenu = moved;
    await app.inWindow(moved, () => app.waitFor(`return ${fontSizes}.length === 1;`, [], 10000));

    await click(app, "return document.getElementById('open-settings');");
    await app.waitFor(`${visible} return visible(document.getElementById("settings-terminal-link"));`);
    await click(app, "return document.getElementById('settings-terminal-link');");
    await app.waitFor(`${visible} return visible(document.getElementById("terminal-font-size"));`);
    await app.session.execute(
      `const input = document.getElementById("terminal-font-size");
       input.value = "19";
       input.dispatchEvent(new Event("change", { bubbles: true }));`,
    );
    await app.inWindow(moved, () => app.waitFor(`return ${fontSizes}.every((size) => size === "19px");`, [], 10000));
  });

  it("refuses a second move into a window that is still receiving one", async () => {
    // The screen point of a page's client point: the window's place and the menu bar above the page.
    const onScreen = `const [x, y] = arguments;
      return { x: window.screenX + x, y: window.screenY + window.outerHeight - window.innerHeight + y };`;
    const other = (await windowLabels(app)).find((label) => label?.startsWith("terminal-"));
    const target = await app.inWindow(other, async () => {
      const box = await app.session.execute(`const box = document.getElementById("terminal-tabs").getBoundingClientRect();
        return { x: box.left + 20, y: box.top + box.height / 2 };`);
      const point = await app.session.execute(onScreen, [box.x, box.y]);
      // The destination stays busy for a while, so the first move is still being received
      // when the second arrives, however quickly the first would go.
      await app.session.execute(`setTimeout(() => { const end = Date.now() + 4000; while (Date.now() < end); }, 0);`);
      return point;
    });
    const origin = await app.session.execute(onScreen, [0, 0]);
    const position = { x: target.x - origin.x, y: target.y - origin.y };
    const layout = { leftSidebar: true, rightSidebar: false, statusBar: true, leftSidebarMode: "servers" };
    const settingsTab = (id) => ({ id, title: null, kind: "settings", serverId: null, connection: null, editor: null });
    // Both moves leave in the same turn of this page.
    const [first, second] = await app.session.executeAsync(
      `const [transfers, position, done] = arguments;
       const move = (transfer) => window.__kestrovanAdapter.invoke("detach_tab", { transfer, position }).then(
         (value) => ({ ok: true, value }),
         (error) => ({ ok: false, error: String(error) }));
       Promise.all(transfers.map(move)).then(done);`,
      [
        [
          { tab: settingsTab("1f8fad5b-d9cb-469f-a165-70867728950e"), layout },
          { tab: settingsTab("2f8fad5b-d9cb-469f-a165-70867728950e"), layout },
        ],
        position,
      ],
    );
    assert.deepEqual([first, second].map((answer) => answer.ok).sort(), [false, true], JSON.stringify([first, second]));
    assert.equal((first.ok ? second : first).error, "The destination window is receiving another tab.");
  });

  // Windows may share their pages' web process: the page of a window opened later must
  // outlive the window that opened first.
  it("keeps the moved session working once the first window has closed", async () => {
    // The driver is moved to that window first: it cannot ask a closed one.
    let found = false;
    for (const handle of await app.session.windowHandles()) {
      await app.session.switchToWindow(handle);
      if ((await app.session.execute("return window.__KESTROVAN__.label;")) !== movedByMenu) continue;
      found = true;
      break;
    }
    assert.ok(found, "the window the tab moved into is gone");
    closeWindows(app, buildCloseWindows(session.folder), [mainId]);
    await until(() => windowLabels(app), (labels) => !labels.includes("main"), 20000, "the first window to close");
    // A settings tab sent here above may be the one shown: the session's tab is chosen.
    const shownTerminal = `${visible} return [...document.querySelectorAll(".session-terminal")].some(visible);`;
    const tabs = await app.session.execute("return document.querySelectorAll('.terminal-tab').length;");
    for (let index = 0; index < tabs && !(await app.session.execute(shownTerminal)); index++)
      await click(app, "return document.querySelectorAll('.terminal-tab')[arguments[0]];", [index]);
    await typeInTerminal(app, `echo alive-$((6*7))${ENTER}`);
    await app.waitFor(`${terminalText} return terminalText().includes("alive-42");`, [], 10000);
  });
});
