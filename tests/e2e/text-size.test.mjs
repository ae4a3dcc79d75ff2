// The window at the desktop's text sizes: 100 % and 200 % set as a desktop without a settings
// daemon sets them (Xft.dpi in the X resources before the application starts; GNOME's
// text-scaling-factor reaches GTK as the same font resolution). The page is zoomed with the
// text; the window buttons drawn over its title bar must grow and move with it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, it } from "node:test";

import { Kestrovan, until } from "./lib/harness.mjs";
import { boxes, startAccessibilityBus } from "./lib/screen-reader.mjs";

const BUTTONS = ["Close", "Minimize", "Zoom"];

for (const [dpi, scale] of [
  [96, 1],
  [192, 2],
]) {
  describe(`at ${scale * 100} % text`, () => {
    let app;
    let launcher;

    before(async () => {
      app = await Kestrovan.start({
        windowManager: true,
        onDisplay: async (started) => {
          execFileSync("xrdb", ["-nocpp", "-merge"], {
            input: `Xft.dpi: ${dpi}\n`,
            env: { ...process.env, DISPLAY: started.xvfb.display },
          });
          launcher = await startAccessibilityBus(started);
        },
      });
    });

    after(async () => {
      await app?.stop().catch(() => undefined);
      launcher?.kill("SIGTERM");
    });

    it("keeps the window buttons in line with the title bar, grown with the text", async () => {
      await app.waitFor(`return !!document.querySelector(".titlebar .native-controls-space");`);
      // The page's zoom: its width in the window's pixels over its own.
      const page = await app.session.execute(
        `const room = document.querySelector(".titlebar .native-controls-space").getBoundingClientRect();
         const bar = document.querySelector(".titlebar").getBoundingClientRect();
         return { width: innerWidth, room: { width: room.width, height: room.height }, bar: { height: bar.height } };`,
      );
      const [menuBar] = await until(() => boxes(app, "menu bar", ""), (found) => found.length === 1, 15000, "the menu bar");
      // The page lies under the menu bar, as wide as the window.
      const view = { x: menuBar.x, y: menuBar.y + menuBar.height, width: menuBar.width };
      assert.equal(view.width / page.width, scale, "the page is zoomed with the text");
      const buttons = BUTTONS.map((name) => {
        const found = boxes(app, "push button", name);
        assert.equal(found.length, 1, name);
        // In the page's box, in the window's pixels.
        return { ...found[0], y: found[0].y - view.y, x: found[0].x - view.x };
      });
      // Each button 12 logical pixels high with 8 after it, side by side from x 16, centred
      // at y 20: the logical place of the native buttons, zoomed as the page is.
      assert.deepEqual(
        buttons,
        BUTTONS.map((_, index) => ({ x: (16 + 20 * index) * scale, y: 14 * scale, width: 20 * scale, height: 12 * scale })),
      );
      const last = buttons[buttons.length - 1];
      assert.ok(last.x + last.width <= page.room.width * scale, "inside the room the title bar keeps for them");
      assert.ok(last.y + last.height <= page.bar.height * scale, "inside the title bar");
    });
  });
}
