// What a closed native menu or tooltip uncovers is drawn again, on an idle page in the real
// application under Openbox without a compositor: the window as the X server shows it, captured
// before a pop-up opens and once the screen has settled after it closed, is the same image.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, describe, it } from "node:test";

import { Kestrovan, findWindows, until, visible, xdotool } from "./lib/harness.mjs";
import { buildWindowTools, captureWindow, difference, keepCapture, popUps } from "./lib/captures.mjs";

// The menu bar's entries, left to right: the application menu, File, Edit, View, Window.
const MENUS = ["application", "File", "Edit", "View", "Window"];

describe("the screen under a closed menu or tooltip", () => {
  let app;
  let folder;
  let tools;
  let main;
  let shots = 0;
  let idle;
  let pageTop;

  // Captures the window until two captures a second apart agree: what stays on screen.
  async function settled(name) {
    let last = captureWindow(app, tools, main, path.join(folder, `${name}-${shots++}.ppm`));
    for (let attempt = 0; attempt < 15; attempt++) {
      await sleep(1000);
      const now = captureWindow(app, tools, main, path.join(folder, `${name}-${shots++}.ppm`));
      if (difference(last, now).pixels === 0) return now;
      last = now;
    }
    throw new Error(`the window never stopped changing (${name})`);
  }

  const shownPopUps = () => popUps(app, tools);

  async function assertUnchanged(name) {
    await until(shownPopUps, (ids) => ids.length === 0, 10000, `the pop-up of "${name}" to close`);
    const now = await settled(name);
    const change = difference(idle, now);
    if (change.pixels > 0) {
      keepCapture(idle, `popup-repaint-idle.ppm`);
      keepCapture(now, `popup-repaint-${name.replace(/\W+/g, "-")}.ppm`);
    }
    assert.deepEqual(change, { pixels: 0, box: null }, `after ${name}`);
  }

  before(async () => {
    folder = mkdtempSync(path.join(tmpdir(), "kestrovan-e2e-repaint-"));
    tools = buildWindowTools(folder);
    app = await Kestrovan.start({ windowManager: true });
    await app.waitFor(
      `${visible} return document.visibilityState === "visible" && [...document.querySelectorAll(".session-empty")].some(visible);`,
    );
    [main] = await until(
      () => findWindows(app, "--onlyvisible", "--name", "^Kestrovan$"),
      (ids) => ids.length === 1,
      15000,
      "the window",
    );
    xdotool(app, "windowactivate", "--sync", main);
    // The pointer rests on an empty part of the page, away from anything that reacts to it.
    xdotool(app, "mousemove", "--window", main, "700", "560");
    // The page is on screen once its "New server" button stands out from the page below it.
    const height = Number(/HEIGHT=(\d+)/.exec(xdotool(app, "getwindowgeometry", "--shell", main))[1]);
    const button = await app.session.execute(
      `${visible} const box = [...document.querySelectorAll(".session-empty")].find(visible)
         .querySelector(".session-empty-actions button").getBoundingClientRect();
       return { x: box.left + box.width / 2, y: box.top + box.height / 2, below: box.bottom + 40, innerHeight: window.innerHeight };`,
    );
    pageTop = height - button.innerHeight;
    const pixel = (capture, x, y) => {
      const at = (Math.round(y) * capture.width + Math.round(x)) * 3;
      return [...capture.pixels.subarray(at, at + 3)].join(",");
    };
    await until(
      () => {
        const shot = captureWindow(app, tools, main, path.join(folder, `page-${shots++}.ppm`));
        return pixel(shot, button.x, pageTop + button.y) !== pixel(shot, button.x, pageTop + button.below);
      },
      (drawn) => drawn,
      20000,
      "the page on screen",
    );
    idle = await settled("idle");
  });

  after(async () => {
    await app?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  it("draws again what a window button's tooltip covered", async () => {
    // The close button, 16 px in and 20 px down the page's title bar.
    xdotool(app, "mousemove", "--window", main, "21", String(pageTop + 19));
    xdotool(app, "mousemove", "--window", main, "22", String(pageTop + 20));
    await until(shownPopUps, (ids) => ids.length > 0, 10000, "the button's tooltip");
    await sleep(300);
    xdotool(app, "mousemove", "--window", main, "700", "560");
    await assertUnchanged("the tooltip");
  });

  it("draws again what the application menu covered, opened by a click and closed with Escape", async () => {
    xdotool(app, "mousemove", "--window", main, "30", "10", "click", "1");
    await until(shownPopUps, (ids) => ids.length > 0, 10000, "the application menu");
    xdotool(app, "key", "Escape");
    xdotool(app, "mousemove", "--window", main, "700", "560");
    await assertUnchanged("the application menu");
  });

  for (const [index, menu] of MENUS.entries()) {
    it(`draws again what the ${menu} menu covered, opened with F10 and closed with Escape`, async () => {
      xdotool(app, "key", "F10");
      for (let step = 0; step < index; step++) xdotool(app, "key", "Right");
      await until(shownPopUps, (ids) => ids.length > 0, 10000, `the ${menu} menu`);
      await sleep(300);
      xdotool(app, "key", "Escape");
      await assertUnchanged(`the ${menu} menu`);
    });
  }
});
