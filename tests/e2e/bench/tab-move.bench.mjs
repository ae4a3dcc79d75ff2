// The pause in output while a live terminal tab moves to another window, in the real
// application under Openbox against the test sshd: from the moment the source window
// last drew a new number to the moment the destination first drew a newer one. Two
// windows side by side; the tab is dragged with the X pointer from one strip to the
// other and back. Prints figures only; nothing here asserts a timing.
//
//   KESTROVAN_BINARY=build/app/kestrovan node tests/e2e/bench/tab-move.bench.mjs
//
// Options (environment): KESTROVAN_BENCH_MOVES (moves, default 8).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { Kestrovan, openTerminalTab, typeInTerminal, xdotool } from "../lib/harness.mjs";
import { activeTabPoint, drag, screenPoint, stripPoint } from "../lib/pointer.mjs";
import { PASSWORD, USER, skipReason, startSshd } from "../lib/sshd.mjs";
import { ENTER } from "../lib/webdriver.mjs";

const moves = Number(process.env.KESTROVAN_BENCH_MOVES ?? 8);
const OTHER = "terminal-bench";
const LOOP = "i=0; while :; do i=$((i+1)); printf '%d ' $i; sleep 0.01; done";

// Stamps every change of the page's terminal rows with the wall clock (shared by both
// windows' pages) and the last number then shown.
const watch = `
  if (!window.__moveMarks) {
    window.__moveMarks = [];
    new MutationObserver(() => {
      const rows = [...document.querySelectorAll(".session-terminal .xterm-rows")].find((el) => el.getClientRects().length > 0);
      if (!rows) return;
      const text = [...rows.children].map((row) => row.textContent).join("").replace(/\\u00a0/g, " ");
      const numbers = text.match(/\\d+/g);
      if (numbers) window.__moveMarks.push([Date.now(), Number(numbers[numbers.length - 1])]);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
    // When the tab was let go here, and when a tab last joined this window's strip.
    window.__moveStamps = { released: 0, joined: 0 };
    document.getElementById("terminal-tabs").addEventListener("pointerup", () => (window.__moveStamps.released = Date.now()));
    let count = document.querySelectorAll(".terminal-tab").length;
    new MutationObserver(() => {
      const now = document.querySelectorAll(".terminal-tab").length;
      if (now > count) window.__moveStamps.joined = Date.now();
      count = now;
    }).observe(document.getElementById("terminal-tabs"), { childList: true });
  }
  return true;`;
const takeMarks = "const marks = window.__moveMarks || []; window.__moveMarks = []; return marks;";

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

async function windowIds(app) {
  const ids = xdotool(app, "search", "--onlyvisible", "--name", "^Kestrovan$").trim().split("\n").filter(Boolean);
  if (ids.length < 2) throw new Error("two windows were expected");
  return ids;
}

async function main() {
  const skip = skipReason();
  if (skip) {
    console.log(`skipped: ${skip}`);
    return;
  }
  const folder = mkdtempSync(path.join(tmpdir(), "kestrovan-bench-move-"));
  const sshd = await startSshd(folder, "");
  const app = await Kestrovan.start({ windowManager: true, env: { KESTROVAN_TEST_WINDOWS: OTHER } });
  try {
    await openTerminalTab(app, { port: sshd.port, username: USER, password: PASSWORD });
    // Side by side, so that each window's strip lies outside the other.
    const ids = await windowIds(app);
    const place = { main: undefined, [OTHER]: undefined };
    for (const [index, id] of ids.entries()) {
      xdotool(app, "windowsize", "--sync", id, "900", "600");
      xdotool(app, "windowmove", "--sync", id, String(index * 960), "0");
    }
    await sleep(500);
    for (const id of ids) {
      xdotool(app, "windowactivate", "--sync", id);
      await sleep(200);
      const active = await app.session.execute("return document.hasFocus();");
      const label = active
        ? await app.session.execute("return window.__KESTROVAN__.label;")
        : await app.inWindow(OTHER, () => app.session.execute("return document.hasFocus() ? window.__KESTROVAN__.label : null;"));
      if (label) place[label] = id;
    }
    if (!place.main || !place[OTHER]) throw new Error("could not tell the windows apart");
    await app.session.execute(watch);
    await app.inWindow(OTHER, () => app.session.execute(watch));
    await typeInTerminal(app, `${LOOP}${ENTER}`);
    await app.waitFor("return (window.__moveMarks || []).length > 20;", [], 10000);

    const pauses = [];
    const toRelease = [];
    const toJoin = [];
    let source = "main";
    for (let move = 0; move < moves; move++) {
      const target = source === "main" ? OTHER : "main";
      const inSource = (fn) => (source === "main" ? fn() : app.inWindow(source, fn));
      const inTarget = (fn) => (target === "main" ? fn() : app.inWindow(target, fn));
      await inTarget(() => app.session.execute(takeMarks));
      const from = await inSource(() => screenPoint(app, place[source], activeTabPoint));
      const to = await inTarget(() => screenPoint(app, place[target], stripPoint));
      await drag(app, from, to);
      await inTarget(() => app.waitFor("return document.querySelectorAll('.terminal-tab').length >= 2 && (window.__moveMarks || []).length > 20;", [], 15000));
      const before = await inSource(() => app.session.execute(takeMarks));
      const after = await inTarget(() => app.session.execute(takeMarks));
      const last = Math.max(...before.map(([, number]) => number));
      const drawn = before.find(([, number]) => number === last)[0];
      const next = after.find(([, number]) => number > last);
      const released = await inSource(() => app.session.execute("return window.__moveStamps.released;"));
      const joined = await inTarget(() => app.session.execute("return window.__moveStamps.joined;"));
      if (next) {
        pauses.push(next[0] - drawn);
        toRelease.push(released - drawn);
        toJoin.push(joined - released);
      }
      source = target;
      await sleep(300);
    }
    console.log(`tab move output pause: median ${median(pauses)} ms over ${pauses.length} moves (${pauses.join(", ")} ms)`);
    // Where it goes: the last number drawn before the release (the drag's end), the release
    // until the tab shows in the destination's strip (pause, capture, hand-over), the rest
    // (restoring the terminal, the answer, the commit, the first new output drawn).
    console.log(`  last drawn to release: median ${median(toRelease)} ms; release to tab shown: median ${median(toJoin)} ms`);
  } finally {
    await app.stop();
    sshd.daemon.kill("SIGTERM");
    rmSync(folder, { recursive: true, force: true });
  }
}

await main();
