// What the X server shows of a window, read back as pixels, and how two such captures differ:
// for tests whose fault is on the screen itself, not in the page's idea of it.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync } from "node:fs";
import path from "node:path";

const source = (name) => new URL(`../tools/${name}.c`, import.meta.url).pathname;

// Builds into `folder` the tools: `capture` writes a window's pixels as a PPM image, `popUps`
// lists the shown menus and tooltips. Returns their paths.
export function buildWindowTools(folder) {
  const tools = { capture: path.join(folder, "capture-window"), popUps: path.join(folder, "pop-ups") };
  execFileSync("cc", ["-O1", "-o", tools.capture, source("capture-window"), "-lX11"]);
  execFileSync("cc", ["-O1", "-o", tools.popUps, source("pop-ups"), "-lX11"]);
  return tools;
}

const onDisplay = (app) => ({ env: { ...process.env, DISPLAY: app.xvfb.display } });

// The window `id`'s pixels as shown on the application's display, kept in `file`:
// {width, height, pixels (RGB, row by row), file}.
export function captureWindow(app, tools, id, file) {
  execFileSync(tools.capture, [id, file], onDisplay(app));
  const data = readFileSync(file);
  const header = /^P6\n(\d+) (\d+)\n255\n/.exec(data.subarray(0, 32).toString("latin1"));
  if (!header) throw new Error(`${file} is not a PPM image`);
  return { width: Number(header[1]), height: Number(header[2]), pixels: data.subarray(header[0].length), file };
}

// The X ids of the menus and tooltips shown on the application's display.
export function popUps(app, tools) {
  return execFileSync(tools.popUps, onDisplay(app)).toString().split("\n").filter(Boolean);
}

// How many pixels differ between two captures of one window, and the box around them
// ({x, y, width, height}, null when none differ).
export function difference(a, b) {
  if (a.width !== b.width || a.height !== b.height) {
    return { pixels: a.width * a.height, box: { x: 0, y: 0, width: a.width, height: a.height }, resized: true };
  }
  const changed = changeTally();
  for (let y = 0; y < a.height; y++) {
    for (let x = 0; x < a.width; x++) {
      const at = (y * a.width + x) * 3;
      if (a.pixels[at] === b.pixels[at] && a.pixels[at + 1] === b.pixels[at + 1] && a.pixels[at + 2] === b.pixels[at + 2]) continue;
      changed.add(x, y);
    }
  }
  return changed.result();
}

// Counts changed pixels and the box around them: {pixels, box ({x, y, width, height}, null when none)}.
export function changeTally() {
  let pixels = 0;
  let left = Infinity;
  let top = Infinity;
  let right = -1;
  let bottom = -1;
  return {
    add(x, y) {
      pixels++;
      left = Math.min(left, x);
      top = Math.min(top, y);
      right = Math.max(right, x);
      bottom = Math.max(bottom, y);
    },
    result: () => ({ pixels, box: pixels ? { x: left, y: top, width: right - left + 1, height: bottom - top + 1 } : null }),
  };
}

// Keeps a capture among the test artifacts under `name`; returns where it went.
export function keepCapture(capture, name) {
  const folder = process.env.KESTROVAN_E2E_ARTIFACTS ?? path.resolve("build/e2e-artifacts");
  mkdirSync(folder, { recursive: true });
  const kept = path.join(folder, name);
  copyFileSync(capture.file, kept);
  return kept;
}
