// The pause in output while a live terminal tab moves to another window, in the real
// application under Openbox against the test sshd: from the moment the source window
// last drew a new number to the moment the destination first drew a newer one. First two
// windows side by side, the tab dragged with the X pointer from one strip to the other and
// back; then the tab moved by its menu into a new window, again and again. The application
// runs with its diagnostic trace, from which the pause of both kinds of move and where its
// time goes are read (the move into an open window is also timed in its pages, as before).
// Prints figures only; nothing here asserts a timing.
//
//   KESTROVAN_BINARY=build/app/kestrovan node tests/e2e/bench/tab-move.bench.mjs
//
// Options (environment): KESTROVAN_BENCH_MOVES (moves of each kind, default 8);
// KESTROVAN_BENCH_NEW_WINDOW_GAP (ms between moves into a new window once the last one has
// drawn, default 5000: the spare window a move takes is made again 3 s after it, and a
// move before the next one is there opens its window as before); KESTROVAN_SPARE_WINDOW=0 runs the application
// without a spare window.
import { mkdtempSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { Kestrovan, chooseFromTabMenu, openTerminalTab, typeInTerminal, until, xdotool } from "../lib/harness.mjs";
import { activeTabPoint, drag, screenPoint, stripPoint, windowLabels } from "../lib/pointer.mjs";
import { readTrace } from "./hop-trace.mjs";
import { PASSWORD, USER, skipReason, startSshd } from "../lib/sshd.mjs";
import { ENTER } from "../lib/webdriver.mjs";

const moves = Number(process.env.KESTROVAN_BENCH_MOVES ?? 8);
const newWindowGap = Number(process.env.KESTROVAN_BENCH_NEW_WINDOW_GAP ?? 5000);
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
// In the source: "failed" (the failure notice), "moved" (the tab left) or "" (under way).
const moveState = `const notice = document.getElementById("tab-notification");
  if (notice && !notice.hidden && notice.textContent.includes("Could not move")) return "failed";
  return [...document.querySelectorAll(".terminal-tab")].some((tab) => tab.dataset.tabId === arguments[0]) ? "" : "moved";`;
const takeMarks = "const marks = window.__moveMarks || []; window.__moveMarks = []; return marks;";

// The steps of a move in the trace, in the order they usually come.
const STEPS = [
  "src_pause",
  "src_paused",
  "src_all_drawn",
  "src_snapshot",
  "src_detach",
  "move_detach",
  "move_reserved",
  "window_built",
  "move_handed_over",
  "load_committed",
  "page_script",
  "initial_window_tab",
  "window_tab_sent",
  "page_incoming",
  "spare_tab_sent",
  "dst_received",
  "view_taken",
  "dst_view",
  "page_steps_done",
  "dst_snapshot_written",
  "dst_attach_answered",
  "page_restored",
  "dst_restored",
  "page_ready",
  "window_ready",
  "window_show",
  "page_first_frame",
  "move_answered",
  "move_committed",
  "dst_attached",
  "move_done",
  "first_drawn",
];

// Each move in the trace: from the source's pause, the last chunk it drew before it, the
// first later chunk drawn anywhere and the first time of each step in between.
function movesIn(records) {
  const out = [];
  const ms = (from, to) => Number(to - from) / 1e6;
  for (let at = 0; at < records.length; at++) {
    if (records[at].tag !== "src_paused") continue;
    const sequence = records[at].value;
    let drawn;
    for (let back = at - 1; back >= 0; back--) {
      if (records[back].tag === "drawn" && records[back].value <= sequence) {
        drawn = records[back].ns;
        break;
      }
    }
    let start = at;
    while (start > 0 && records[start].tag !== "src_pause") start--;
    const steps = {};
    let first;
    let newWindow = false;
    let failed = false;
    for (let next = start; next < records.length; next++) {
      const { tag, value, ns } = records[next];
      if (tag === "src_paused" && next > at) break;
      if (tag === "move_reserved" && steps.move_reserved === undefined) newWindow = value === 1;
      if (tag === "move_done" && steps.move_done === undefined && value === 0) failed = true;
      if (tag === "drawn" && value > sequence) {
        first = ns;
        break;
      }
      if (STEPS.includes(tag) && steps[tag] === undefined && drawn !== undefined) steps[tag] = ms(drawn, ns);
    }
    if (drawn !== undefined && first !== undefined && !failed) steps.first_drawn = ms(drawn, first);
    out.push({ pause: steps.first_drawn, steps, newWindow, failed });
  }
  return out;
}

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
  const trace = path.join(folder, "trace");
  const app = await Kestrovan.start({ windowManager: true, env: { KESTROVAN_TEST_WINDOWS: OTHER, KESTROVAN_HOP_TRACE: trace } });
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

    // Into a new window by the tab's menu, each time from the window the tab is in. On a
    // loaded machine a new window may not answer within 8 s: the tab then stays, and the
    // move is counted as failed.
    let here = source;
    let failed = 0;
    for (let move = 0; move < moves; move++) {
      const inHere = (fn) => (here === "main" ? fn() : app.inWindow(here, fn));
      const before = await windowLabels(app);
      const moving = await inHere(() => app.session.execute(`return document.querySelector(".terminal-tab.active").dataset.tabId;`));
      await inHere(() => chooseFromTabMenu(app, ["New window", "Move tab to new window"]));
      // The new window exists (hidden) before the move ends: the source tells the outcome.
      const outcome = await until(
        async () => {
          const state = await inHere(() => app.session.execute(moveState, [moving]));
          if (state !== "moved") return state;
          const now = await windowLabels(app);
          return now.find((label) => label && !before.includes(label)) ?? "";
        },
        (value) => value !== "",
        30000,
        "the move to end",
      );
      if (outcome === "failed") {
        failed += 1;
        await inHere(() => app.session.execute(`document.getElementById("tab-notification").hidden = true;`));
      } else {
        here = outcome;
        // Drawn, not only parsed: the rows show numbers once a frame has drawn them.
        await app.inWindow(here, () => app.waitFor(`return [...document.querySelectorAll(".session-terminal .xterm-rows")].some((rows) => /\\d/.test(rows.textContent));`, [], 30000));
      }
      await sleep(newWindowGap);
    }
    await sleep(500);
    const report = movesIn(readTrace(trace));
    const kinds = [
      ["into an open window", report.filter((entry) => !entry.newWindow)],
      ["into a new window", report.filter((entry) => entry.newWindow)],
    ];
    console.log(`moves into a new window that did not answer in time: ${failed}; moves that failed in the trace: ${report.filter((entry) => entry.failed).length}`);
    // A move that built no window before its hand-over took the spare one.
    const spared = report.filter((entry) => entry.newWindow && !(entry.steps.window_built <= entry.steps.move_handed_over)).length;
    console.log(`moves into a new window that took the spare window: ${spared}`);
    for (const [kind, list] of kinds) {
      const done = list.filter((entry) => entry.pause !== undefined);
      console.log(`tab move ${kind} (trace): median pause ${median(done.map((entry) => entry.pause)).toFixed(1)} ms over ${done.length} moves (${done.map((entry) => entry.pause.toFixed(0)).join(", ")} ms)`);
      for (const step of STEPS) {
        const values = done.map((entry) => entry.steps[step]).filter((value) => value !== undefined);
        if (values.length) console.log(`  ${step.padEnd(22)} median ${median(values).toFixed(1).padStart(7)} ms after the last chunk drawn in the source (${values.length})`);
      }
    }
    console.log(`load average: ${loadavg().map((value) => value.toFixed(2)).join(" ")}`);
  } finally {
    await app.stop();
    sshd.daemon.kill("SIGTERM");
    if (process.env.KESTROVAN_BENCH_KEEP) console.log(`kept: ${folder}`);
    else rmSync(folder, { recursive: true, force: true });
  }
}

await main();
