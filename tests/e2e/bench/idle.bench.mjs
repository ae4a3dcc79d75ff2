// What an idle terminal tab costs: the web process's CPU while a connected session prints
// nothing and its cursor blinks, against the same web view showing nothing but one xterm.js
// terminal with the terminal view's options (focused, so its cursor blinks too). The two
// alternate, so both see the same machine; prints the medians only, asserts nothing.
//
//   KESTROVAN_BINARY=build/app/kestrovan node tests/e2e/bench/idle.bench.mjs
//
// Options (environment): KESTROVAN_BENCH_IDLE_SECONDS (length of one measurement, default
// 10), KESTROVAN_BENCH_IDLE_ROUNDS (measurements of each kind, default 3).
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { median, missing } from "./bench-support.mjs";
import { Kestrovan, openTerminalTab, visible } from "../lib/harness.mjs";
import { PASSWORD, USER, startSshd } from "../lib/sshd.mjs";

const binary = process.env.KESTROVAN_BINARY ?? path.resolve("build/app/kestrovan");
const seconds = Number(process.env.KESTROVAN_BENCH_IDLE_SECONDS ?? 10);
const rounds = Number(process.env.KESTROVAN_BENCH_IDLE_ROUNDS ?? 3);
const TICKS = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());

const fixed = (value, digits = 1) => value.toFixed(digits);

// Every process below `root` with its parent and name, read from /proc.
function descendants(root) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "latin1");
      const close = stat.lastIndexOf(")");
      const name = stat.slice(stat.indexOf("(") + 1, close);
      const parent = Number(stat.slice(close + 2).split(" ")[1]);
      parents.set(Number(entry), { parent, name });
    } catch {
      // Gone meanwhile.
    }
  }
  const found = [];
  const below = (pid) => {
    for (const [child, { parent, name }] of parents) {
      if (parent !== pid) continue;
      found.push({ pid: child, name });
      below(child);
    }
  };
  below(root);
  return found;
}

// User plus system clock ticks of the processes, those that are gone counting nothing.
function ticks(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, "latin1").split(") ")[1].split(" ");
      sum += Number(fields[11]) + Number(fields[12]);
    } catch {
      // Gone.
    }
  }
  return sum;
}

// Percent of one core the web processes used over the measurement.
async function measure(pids) {
  const before = ticks(pids);
  const start = performance.now();
  await sleep(seconds * 1000);
  const elapsed = (performance.now() - start) / 1000;
  return ((ticks(pids) - before) / TICKS / elapsed) * 100;
}

// The file name of the terminal view's chunk among the assets the binary serves: importing
// it again yields the module the session page already loaded.
function terminalChunk() {
  const name = readFileSync(binary).toString("latin1").match(/terminal-view-[A-Za-z0-9_-]+\.js/)?.[0];
  if (!name) throw new Error(`no terminal view chunk in ${binary}`);
  return name;
}

// Lays a bare page over the application in the same web view: the page's own content is
// taken out of the layout and a mount of the session terminal's size holds one xterm.js
// terminal with the terminal view's options and the emulator's own cursor blink (the view
// blinks its cursor itself), focused, showing the session's rows.
async function showBarePage(app) {
  const result = await app.session.executeAsync(
    `${visible} const [chunk, done] = arguments;
     (async () => {
       const session = [...document.querySelectorAll(".session-terminal-mount")].find(visible);
       const rect = session.getBoundingClientRect();
       const module = await import(new URL("/assets/" + chunk, location.href).href);
       const scratch = document.createElement("div");
       document.body.append(scratch);
       const view = await module.createTerminalView(scratch, () => undefined, () => undefined);
       const Terminal = view.terminal.constructor;
       const { linkHandler, theme, fontFamily, fontSize, lineHeight, cursorStyle, scrollback, screenReaderMode } =
         view.terminal.options;
       const rows = [...session.querySelector(".xterm-rows").children].map((row) =>
         row.textContent.replace(/\\u00a0/g, " ").trimEnd());
       const cols = Math.max(80, ...rows.map((row) => row.length));
       view.dispose();
       scratch.remove();
       const hidden = [...document.body.children];
       for (const element of hidden) element.style.setProperty("display", "none", "important");
       const mount = document.createElement("div");
       Object.assign(mount.style, { position: "fixed", left: rect.left + "px", top: rect.top + "px",
         width: rect.width + "px", height: rect.height + "px", background: "#181818" });
       document.body.append(mount);
       const terminal = new Terminal({ linkHandler, theme: { ...theme }, fontFamily, fontSize, lineHeight,
         cursorBlink: true, cursorStyle, scrollback, screenReaderMode, cols, rows: rows.length });
       terminal.open(mount);
       terminal.write(rows.join("\\r\\n").trimEnd());
       terminal.focus();
       window.__kvBare = () => {
         terminal.dispose();
         mount.remove();
         for (const element of hidden) element.style.removeProperty("display");
       };
       done({});
     })().catch((error) => done({ error: String(error) }));`,
    [terminalChunk()],
  );
  if (result.error) throw new Error(result.error);
}

// Takes the bare page away and gives the session's terminal the focus again.
async function showTab(app) {
  await app.session.execute(
    `${visible} window.__kvBare?.(); window.__kvBare = undefined;
     const terminal = [...document.querySelectorAll(".session-terminal")].find(visible);
     terminal.querySelector(".xterm-helper-textarea").focus();`,
  );
}

async function main() {
  const skip = missing();
  if (skip) {
    console.log(`idle benchmark skipped: ${skip}`);
    return;
  }
  const folder = mkdtempSync(path.join(tmpdir(), "kestrovan-bench-"));
  let sshd;
  let app;
  try {
    sshd = await startSshd(folder, "");
    app = await Kestrovan.start();
    await openTerminalTab(app, { port: sshd.port, username: USER, password: PASSWORD });
    const web = descendants(app.driver.pid).filter(({ name }) => name.startsWith("WebKitWebProces"));
    if (web.length === 0) throw new Error("no web process found below the driver");
    const pids = web.map(({ pid }) => pid);
    const tab = [];
    const bare = [];
    // Let the connection's start settle before the first figure.
    await sleep(2000);
    for (let round = 0; round < rounds; round += 1) {
      await showTab(app);
      await sleep(500);
      tab.push(await measure(pids));
      await showBarePage(app);
      await sleep(500);
      bare.push(await measure(pids));
    }
    await showTab(app);
    const list = (values) => values.map((value) => fixed(value)).join(", ");
    console.log(
      `== Idle terminal tab: web process CPU over ${seconds} s, ${rounds} rounds each, alternated ` +
        `(load average ${loadavg().map((load) => fixed(load)).join(" ")})`,
    );
    console.log(`idle terminal tab:         median ${fixed(median(tab))} % of one core  (${list(tab)})`);
    console.log(`bare page, one terminal:   median ${fixed(median(bare))} % of one core  (${list(bare)})`);
    console.log(
      `ratio tab / bare page: ${fixed(median(tab) / Math.max(median(bare), 0.1), 2)}  ` +
        `(target <= 1.2, and the tab under 5 % of one core)`,
    );
  } finally {
    await app?.stop();
    sshd?.daemon.kill("SIGTERM");
    rmSync(folder, { recursive: true, force: true });
  }
}

await main();
