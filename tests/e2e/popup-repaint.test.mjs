// What a closed native menu or tooltip uncovers is drawn again, on an idle page in the real
// application under Openbox without a compositor: the window as the X server shows it, captured
// before a pop-up opens and once the screen has settled after it closed, is the same image.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, describe, it } from "node:test";

import { Kestrovan, click, findWindows, until, visible, xdotool } from "./lib/harness.mjs";
import { buildWindowTools, captureWindow, difference, keepCapture, popUps } from "./lib/captures.mjs";
import { visibleChange } from "./lib/screen-checks.mjs";

// The menu bar's entries, left to right: the application menu, File, Edit, View, Window.
const MENUS = ["application", "File", "Edit", "View", "Window"];

// The idle pages, each with what brings it up from the first empty tab.
const PAGES = [
  { name: "an empty tab", open: async () => {} },
  {
    name: "the settings",
    open: async (app) => {
      await click(app, "return document.getElementById('open-settings');");
      await app.waitFor(`${visible} return visible(document.getElementById("settings-page"));`);
    },
  },
];

// Whether the page below the menu bar holds more than one colour outside the window buttons'
// corner: a view that has not drawn yet is the window's plain background there.
function pageDrawn(capture, pageTop) {
  let first = null;
  for (let y = pageTop; y < capture.height; y++) {
    for (let x = y < pageTop + 60 ? 100 : 0; x < capture.width; x++) {
      const at = (y * capture.width + x) * 3;
      const colour = capture.pixels.readUIntBE(at, 3);
      if (first === null) first = colour;
      else if (colour !== first) return true;
    }
  }
  return false;
}

for (const page of PAGES) {
  describe(`the screen under a closed menu or tooltip, over ${page.name}`, () => {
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
      // Drawing the page again moves the antialiasing of a few pixels; an area left grey is a
      // block of changed pixels, which this counts.
      const change = visibleChange(idle, now);
      if (change.pixels > 0) {
        const prefix = `popup-repaint-${page.name.replace(/\W+/g, "-")}`;
        keepCapture(idle, `${prefix}-idle.ppm`);
        keepCapture(now, `${prefix}-${name.replace(/\W+/g, "-")}.ppm`);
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
      await page.open(app);
      [main] = await until(
        () => findWindows(app, "--onlyvisible", "--name", "^Kestrovan$"),
        (ids) => ids.length === 1,
        15000,
        "the window",
      );
      xdotool(app, "windowactivate", "--sync", main);
      // The pointer rests low on the page, away from anything that reacts to it.
      xdotool(app, "mousemove", "--window", main, "700", "700");
      const height = Number(/HEIGHT=(\d+)/.exec(xdotool(app, "getwindowgeometry", "--shell", main))[1]);
      pageTop = height - (await app.session.execute("return window.innerHeight;"));
      await until(
        () => pageDrawn(captureWindow(app, tools, main, path.join(folder, `page-${shots++}.ppm`)), pageTop),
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

    // First, so that no menu's grey area hides its own.
    it("draws again what a window button's tooltip covered", async () => {
      // The close button, 16 px in and 20 px down the page's title bar.
      xdotool(app, "mousemove", "--window", main, "21", String(pageTop + 19));
      xdotool(app, "mousemove", "--window", main, "22", String(pageTop + 20));
      await until(shownPopUps, (ids) => ids.length > 0, 10000, "the button's tooltip");
      await sleep(300);
      xdotool(app, "mousemove", "--window", main, "700", "700");
      await assertUnchanged("the tooltip");
    });

    it("draws again what the application menu covered, opened by a click and closed with Escape", async () => {
      xdotool(app, "mousemove", "--window", main, "30", "10", "click", "1");
      await until(shownPopUps, (ids) => ids.length > 0, 10000, "the application menu");
      xdotool(app, "key", "Escape");
      xdotool(app, "mousemove", "--window", main, "700", "700");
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
}
