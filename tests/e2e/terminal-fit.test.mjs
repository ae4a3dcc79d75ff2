// A terminal tab fits its box in both directions, after start-up and after every change of
// the terminal's font size, in the real application against a real sshd: the stage never
// scrolls sideways.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { click, visible } from "./lib/harness.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { skipReason } from "./lib/sshd.mjs";

// How far the shown terminal's stage runs past its box, sideways and down.
const overflow = `${visible} const stage = [...document.querySelectorAll(".session-stage")].find(visible);
  const screen = stage.querySelector(".xterm-screen");
  return { x: stage.scrollWidth - stage.clientWidth, y: stage.scrollHeight - stage.clientHeight,
           screen: Math.round(screen.getBoundingClientRect().width), box: stage.clientWidth };`;

describe("a terminal fits its box", { skip: skipReason() }, () => {
  let session;
  let app;

  before(async () => {
    session = await startServerSession("fit", { app: { windowManager: true } });
    app = session.app;
  });

  after(() => session?.stop());

  it("never scrolls sideways, after start-up and after each font size", async () => {
    await session.openTab();
    const first = await app.session.execute(overflow);
    assert.deepEqual([first.x, first.y], [0, 0], JSON.stringify(first));

    for (const size of ["20", "9", "16"]) {
      await click(app, "return document.getElementById('open-settings');");
      await app.waitFor(`${visible} return visible(document.getElementById("settings-terminal-link"));`);
      await click(app, "return document.getElementById('settings-terminal-link');");
      await app.waitFor(`${visible} return visible(document.getElementById("terminal-font-size"));`);
      await app.session.execute(
        `const input = document.getElementById("terminal-font-size");
         input.value = arguments[0];
         input.dispatchEvent(new Event("change", { bubbles: true }));`,
        [size],
      );
      await click(app, "return [...document.querySelectorAll('#terminal-tabs .terminal-tab .tab-select')][0];");
      await app.waitFor(`return getComputedStyle(document.querySelector(".session-terminal .xterm-rows")).fontSize === "${size}px";`);
      await new Promise((resolve) => setTimeout(resolve, 500));
      const now = await app.session.execute(overflow);
      // What runs past the stage's right edge, to name it when the test fails.
      const wide = await app.session.execute(`${visible} const stage = [...document.querySelectorAll(".session-stage")].find(visible);
        const right = stage.getBoundingClientRect().right;
        return [...stage.querySelectorAll("*")].filter((e) => e.getBoundingClientRect().right > right + 1).slice(0, 8)
          .map((e) => e.tagName + "." + e.className + " " + Math.round(e.getBoundingClientRect().width) + " " + (e.getAttribute("style") || "").slice(0, 120));`);
      assert.deepEqual([now.x, now.y], [0, 0], `${size}px: ${JSON.stringify(now)} ${JSON.stringify(wide)}`);
      assert.ok(now.screen <= now.box, `${size}px: the rows are wider than the box: ${JSON.stringify(now)}`);
    }
  });
});
