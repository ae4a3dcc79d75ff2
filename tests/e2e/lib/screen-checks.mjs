// What one screen of the window shows, judged as a user would: which tab page is drawn and on
// top, whether every control lies inside the boxes that clip it and the window and is the
// topmost thing at its middle, and the window's pixels once they have stopped changing.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { captureWindow, changeTally, keepCapture } from "./captures.mjs";
import { visible, xdotool } from "./harness.mjs";

// The tab pages and the settings page: how many tab pages hold a terminal or an editor (the
// empty page is one for every empty tab), how many tabs the strip has, and which pages the web
// view draws (a box of some size, visible, not transparent) and whether each is on top at its
// middle.
export const pageCensus = `
  const drawn = (element) => {
    const box = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    return box.width > 0 && box.height > 0 && style.visibility !== "hidden" && Number(style.opacity) > 0;
  };
  const pages = [...document.getElementById("tab-pages").children];
  const shown = [...pages, document.getElementById("settings-page")].filter(drawn);
  // The active tab lies inside the strip's shown part, scrolled there if need be.
  const strip = document.getElementById("terminal-tabs");
  const tab = strip.querySelector(".terminal-tab.active");
  const inStrip = (box, view) => box.left >= view.left - 0.5 && box.right <= view.right + 0.5;
  return {
    activeTabShown: !tab || inStrip(tab.getBoundingClientRect(), strip.getBoundingClientRect()),
    tabs: document.querySelectorAll("#terminal-tabs .terminal-tab").length,
    pages: pages.filter((page) => !page.classList.contains("session-empty")).length,
    drawn: shown.map((page) => {
      const box = page.getBoundingClientRect();
      const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return { page: page.id || page.className, onTop: page.contains(top) };
    }),
  };`;

// Every shown control under the roots that arguments[0] selects (the open modal dialogs, else
// the whole page), brought into view inside the containers that scroll, then measured: a box
// of some size, inside every ancestor that clips it and inside the window, and the topmost
// element at its middle (or inside it, or its label's). With arguments[1] a control that
// ignores the pointer or is drawn transparent is a fault too (a hovered row's buttons); without
// it such controls are left out, for the hover that shows them. Scroll positions come back.
export const controlAudit = `
  const [rootSelector, hovered] = arguments;
  const controls = "button, input:not([type=hidden]), select, textarea, a[href], summary, [role=button], [role=tab], " +
    "[role=checkbox], [role=switch], [role=menuitem], [role=option], [contenteditable=true]";
  const modal = [...document.querySelectorAll("dialog[open]")].filter((dialog) => dialog.matches(":modal"));
  const roots = rootSelector ? [...document.querySelectorAll(rootSelector)] : modal.length ? modal : [document.body];
  const name = (element) => {
    const text = (element.getAttribute("aria-label") || element.textContent || element.value || "").trim().replace(/\\s+/g, " ");
    return element.tagName.toLowerCase() + (element.id ? "#" + element.id : "") +
      [...element.classList].map((c) => "." + c).join("") + (text ? " '" + text.slice(0, 30) + "'" : "");
  };
  const transparent = (element) => {
    if (getComputedStyle(element).pointerEvents === "none") return true;
    for (let at = element; at; at = at.parentElement) if (Number(getComputedStyle(at).opacity) === 0) return true;
    return false;
  };
  const inner = (element) => {
    const box = element.getBoundingClientRect();
    const left = box.left + element.clientLeft;
    const top = box.top + element.clientTop;
    return { left, top, right: left + element.clientWidth, bottom: top + element.clientHeight };
  };
  const scrolled = new Map();
  const reveal = (element) => {
    for (let at = element.parentElement; at && at !== document.body; at = at.parentElement) {
      const style = getComputedStyle(at);
      const box = element.getBoundingClientRect();
      const view = inner(at);
      const keep = () => { if (!scrolled.has(at)) scrolled.set(at, [at.scrollLeft, at.scrollTop]); };
      if (/auto|scroll/.test(style.overflowY) && at.scrollHeight > at.clientHeight) {
        keep();
        if (box.top < view.top) at.scrollTop -= view.top - box.top;
        else if (box.bottom > view.bottom) at.scrollTop += Math.min(box.bottom - view.bottom, box.top - view.top);
      }
      if (/auto|scroll/.test(style.overflowX) && at.scrollWidth > at.clientWidth) {
        keep();
        if (box.left < view.left) at.scrollLeft -= view.left - box.left;
        else if (box.right > view.right) at.scrollLeft += Math.min(box.right - view.right, box.left - view.left);
      }
    }
  };
  const faults = [];
  let checked = 0;
  for (const root of roots) {
    for (const control of root.querySelectorAll(controls)) {
      // Not rendered, invisible, or in a closed disclosure's skipped contents.
      if (!control.checkVisibility({ visibilityProperty: true })) continue;
      // The emulator's own input and its screen-reader tree lie over the terminal on purpose.
      if (control.closest(".xterm, [inert]")) continue;
      const faded = transparent(control);
      if (faded && !hovered) continue;
      reveal(control);
      const box = control.getBoundingClientRect();
      const problems = [];
      if (faded) problems.push("not drawn while hovered");
      if (box.width < 8 || box.height < 8) problems.push("too small");
      if (box.left < -0.5 || box.top < -0.5 || box.right > innerWidth + 0.5 || box.bottom > innerHeight + 0.5) {
        problems.push("outside the window");
      }
      for (let at = control.parentElement; at && at !== document.body; at = at.parentElement) {
        const style = getComputedStyle(at);
        const view = inner(at);
        const across = style.overflowX !== "visible" && (box.left < view.left - 0.5 || box.right > view.right + 0.5);
        const along = style.overflowY !== "visible" && (box.top < view.top - 0.5 || box.bottom > view.bottom + 0.5);
        if (across || along) problems.push("cut by " + name(at).split(" ")[0]);
      }
      const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      const labelled = top && [...(control.labels ?? [])].some((label) => label.contains(top));
      if (!top || !(control.contains(top) || labelled)) problems.push("under " + (top ? name(top) : "nothing"));
      if (problems.length > 0) {
        faults.push({ control: name(control), box: [box.left, box.top, box.width, box.height].map(Math.round), problems });
      }
      checked++;
    }
  }
  for (const [at, [left, top]] of scrolled) {
    at.scrollLeft = left;
    at.scrollTop = top;
  }
  return { checked, faults };`;

function sameImage(a, b) {
  return a.width === b.width && a.height === b.height && a.pixels.equals(b.pixels);
}

// Captures the window `id` until it has not changed for `stillMs`: what stays on screen.
export async function settledCapture(app, tools, id, file, { stillMs = 800, timeoutMs = 20000 } = {}) {
  let last = captureWindow(app, tools, id, file);
  let since = Date.now();
  const deadline = since + timeoutMs;
  for (;;) {
    await sleep(100);
    const now = captureWindow(app, tools, id, file);
    if (!sameImage(last, now)) {
      last = now;
      since = Date.now();
    } else if (Date.now() - since >= stillMs) {
      return now;
    }
    if (Date.now() > deadline) throw new Error(`the window never stopped changing (${file})`);
  }
}

// Writes a capture as a PPM image into `folder` under `name`; its path.
export function writeCapture(capture, folder, name) {
  const file = path.join(folder, name);
  writeFileSync(file, Buffer.concat([Buffer.from(`P6\n${capture.width} ${capture.height}\n255\n`), capture.pixels]));
  return file;
}

// The strips where an overlay scroll bar shows a while after its container scrolled or
// changed size, in window pixels below the page's top: left out of the comparison.
export const scrollBarStrips = `
  const strips = [];
  for (const element of document.querySelectorAll("body *")) {
    const style = getComputedStyle(element);
    const box = element.getBoundingClientRect();
    if (/auto|scroll/.test(style.overflowY) && element.scrollHeight > element.clientHeight) {
      strips.push({ x: box.right - 14, y: box.top, width: 14, height: box.height });
    }
    if (/auto|scroll/.test(style.overflowX) && element.scrollWidth > element.clientWidth) {
      strips.push({ x: box.left, y: box.bottom - 14, width: box.width, height: 14 });
    }
  }
  return strips;`;

// Where two captures of one window differ as a user would see it: pixels that changed by more
// than `tolerance` in a 3x3 block (an area left grey or drawn over), or by 64 or more beside
// others that did (content gone or come), outside the `ignored` boxes. Drawing the same page again moves the
// antialiasing of a few text and corner pixels by a few levels; that is no change.
export function visibleChange(a, b, ignored = [], tolerance = 8) {
  if (a.width !== b.width || a.height !== b.height) return { pixels: a.width * a.height, box: null, resized: true };
  const delta = new Uint8Array(a.width * a.height);
  for (let at = 0; at < delta.length; at++) {
    const p = at * 3;
    delta[at] = Math.max(
      Math.abs(a.pixels[p] - b.pixels[p]),
      Math.abs(a.pixels[p + 1] - b.pixels[p + 1]),
      Math.abs(a.pixels[p + 2] - b.pixels[p + 2]),
    );
  }
  const skip = (x, y) => ignored.some((box) => x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height);
  const changed = changeTally();
  for (let y = 1; y < a.height - 1; y++) {
    for (let x = 1; x < a.width - 1; x++) {
      const d = delta[y * a.width + x];
      if (d <= tolerance) continue;
      let area = true;
      for (let dy = -1; dy <= 1 && area; dy++) {
        for (let dx = -1; dx <= 1; dx++) {
          if (delta[(y + dy) * a.width + x + dx] <= tolerance) {
            area = false;
            break;
          }
        }
      }
      if (skip(x, y)) continue;
      if (!area) {
        // A strong change counts as a stroke of content, with two more beside it; a lone one
        // is a line's end antialiased at another fraction of a pixel.
        if (d < 64) continue;
        let beside = 0;
        for (let dy = -1; dy <= 1; dy++) for (let dx = -1; dx <= 1; dx++) if (delta[(y + dy) * a.width + x + dx] >= 64) beside++;
        if (beside < 3) continue;
      }
      changed.add(x, y);
    }
  }
  return changed.result();
}

// The boxes of the shown buttons that hold only an icon (no text), not transparent: each must
// show its icon on screen, so more than one colour inside its box.
export const iconButtons = `
  return [...document.querySelectorAll("button")]
    .filter((button) => button.checkVisibility({ visibilityProperty: true, opacityProperty: true }) &&
      button.querySelector("svg") && button.textContent.trim() === "" && !button.closest(".xterm, [inert]") &&
      getComputedStyle(button).pointerEvents !== "none")
    .map((button) => {
      const box = button.getBoundingClientRect();
      return { name: button.getAttribute("aria-label") || button.className, x: box.left, y: box.top, width: box.width, height: box.height };
    })
    .filter((box) => box.width >= 8 && box.height >= 8);`;

// The icon buttons (from iconButtons, page coordinates) whose box on `capture` is one flat colour.
export function blankIcons(capture, buttons, pageTop) {
  return buttons
    .filter((button) => {
      const colours = new Set();
      for (let y = Math.ceil(button.y + pageTop); y < Math.floor(button.y + pageTop + button.height); y++) {
        for (let x = Math.ceil(button.x); x < Math.floor(button.x + button.width); x++) {
          if (x < 0 || y < 0 || x >= capture.width || y >= capture.height) continue;
          colours.add(capture.pixels.readUIntBE((y * capture.width + x) * 3, 3));
        }
      }
      return colours.size < 2;
    })
    .map((button) => button.name);
}

// WCAG's relative luminance of an 8-bit sRGB pixel, and the contrast of two.
function luminance(pixels, at) {
  const channel = (value) => {
    const c = value / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(pixels[at]) + 0.7152 * channel(pixels[at + 1]) + 0.0722 * channel(pixels[at + 2]);
}

function contrast(a, b, at) {
  const [light, dark] = [luminance(a.pixels, at), luminance(b.pixels, at)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

// The pixels within 6 px of the shown control `selector` in the window `id` that change by at
// least 3:1 when a real Tab brings the focus to it from the control before (Shift+Tab from the
// one after with `fromNext`: a text field's blinking caret before it never lets the window
// settle), and the area of a 2 px line round the control they must reach: {pixels, needed}.
// The captures are made in `folder`; when the ring falls short they are kept among the
// artifacts under `name`.
export async function focusRing(app, tools, id, selector, { folder, name, fromNext = false }) {
  const [away, back] = fromNext ? ["Tab", "shift+Tab"] : ["shift+Tab", "Tab"];
  xdotool(app, "windowactivate", "--sync", id);
  await app.session.execute(`${visible} [...document.querySelectorAll(arguments[0])].find(visible).focus();`, [selector]);
  const focused = `${visible} const target = [...document.querySelectorAll(arguments[0])].find(visible);
    return (document.activeElement === target) === arguments[1] && (!arguments[1] || target.matches(":focus-visible"));`;
  xdotool(app, "key", away);
  await app.waitFor(focused, [selector, false]);
  const unfocused = await settledCapture(app, tools, id, path.join(folder, `${name}-before.ppm`));
  xdotool(app, "key", back);
  await app.waitFor(focused, [selector, true]);
  const ringed = await settledCapture(app, tools, id, path.join(folder, `${name}-after.ppm`));
  const box = await app.session.execute(
    `${visible} const box = [...document.querySelectorAll(arguments[0])].find(visible).getBoundingClientRect();
     return { x: box.left, y: box.top, width: box.width, height: box.height, innerHeight: window.innerHeight };`,
    [selector],
  );
  const top = ringed.height - box.innerHeight;
  let pixels = 0;
  const margin = 6;
  for (let y = Math.floor(box.y - margin); y < Math.ceil(box.y + box.height + margin); y++) {
    for (let x = Math.floor(box.x - margin); x < Math.ceil(box.x + box.width + margin); x++) {
      if (x < 0 || y + top < 0 || x >= ringed.width || y + top >= ringed.height) continue;
      if (contrast(unfocused, ringed, ((y + top) * ringed.width + x) * 3) >= 3) pixels++;
    }
  }
  const needed = Math.round(2 * 2 * (box.width + box.height));
  if (pixels < needed) {
    keepCapture(unfocused, `${name}-before.ppm`);
    keepCapture(ringed, `${name}-after.ppm`);
  }
  return { pixels, needed };
}
