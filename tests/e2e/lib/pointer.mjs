// The real X pointer on the application's display: where a page's client point lies on
// the screen, and a press-move-release drag through xdotool.
import { setTimeout as sleep } from "node:timers/promises";

import { xdotool } from "./harness.mjs";

// `script` (given `args`) returns {x, y, innerHeight} in the page's client coordinates; the point on the
// screen adds the window's position and the native menu bar above the web view.
export async function screenPoint(app, windowId, script, args = []) {
  const geometry = xdotool(app, "getwindowgeometry", "--shell", windowId);
  const x = Number(/X=(-?\d+)/.exec(geometry)[1]);
  const y = Number(/Y=(-?\d+)/.exec(geometry)[1]);
  const height = Number(/HEIGHT=(\d+)/.exec(geometry)[1]);
  const point = await app.session.execute(script, args);
  return { x: Math.round(x + point.x), y: Math.round(y + height - point.innerHeight + point.y) };
}

// The active tab's middle, and a point on the tab strip past the tabs.
export const activeTabPoint = `const box = document.querySelector(".terminal-tab.active .tab-select").getBoundingClientRect();
  return { x: box.left + box.width / 2, y: box.top + box.height / 2, innerHeight: window.innerHeight };`;
export const stripPoint = `const box = document.getElementById("terminal-tabs").getBoundingClientRect();
  return { x: box.left + 40, y: box.top + box.height / 2, innerHeight: window.innerHeight };`;

export async function drag(app, from, to, steps = 10) {
  xdotool(app, "mousemove", String(from.x), String(from.y));
  xdotool(app, "mousedown", "1");
  for (let step = 1; step <= steps; step++) {
    const x = Math.round(from.x + ((to.x - from.x) * step) / steps);
    const y = Math.round(from.y + ((to.y - from.y) * step) / steps);
    xdotool(app, "mousemove", String(x), String(y));
    await sleep(30);
  }
  xdotool(app, "mouseup", "1");
}

// The labels of the windows the driver sees, in its order; a window gone meanwhile is left out.
export async function windowLabels(app) {
  const labels = [];
  const first = await app.session.command("GET", "/window");
  for (const handle of await app.session.windowHandles()) {
    try {
      await app.session.switchToWindow(handle);
      labels.push(await app.session.execute("return window.__KESTROVAN__ && window.__KESTROVAN__.label;"));
    } catch {
      // A window that went away meanwhile (a move that failed destroys its new window).
    }
  }
  await app.session.switchToWindow(first);
  return labels;
}
