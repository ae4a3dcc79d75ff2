// From the connect to the first prompt on screen: Enter pressed in a saved server's tab
// (its editor, a field focused) in the real application under Openbox, against Enter
// pressed in an xterm whose shell then runs `ssh -tt` to the same test sshd with the same
// password login (given by an askpass program). The key goes in through XTest and the window
// is read back from the X server every few milliseconds until the prompt shows: the test
// sshd gives the login shell a prompt that starts with a block of one colour (#ff00ff, the
// same in both terminals' 256 colours), which is looked for. Runs alternate; prints the
// medians and the ratio, then where the application's time went, from its diagnostic trace
// (the first time of each step after the key press, medians). Asserts nothing.
//
//   KESTROVAN_BINARY=build/app/kestrovan node tests/e2e/bench/connect.bench.mjs
//
// Options (environment): KESTROVAN_BENCH_CONNECTS (runs of each, default 9, after one
// warm-up run each); KESTROVAN_BENCH_CAPTURE_MS (between two captures, default 5).
// Set-up: xterm and the XTest headers (for the capture tool) are installed here with
// apt-get when missing, as only this benchmark needs them.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { median, missing } from "./bench-support.mjs";
import { readTrace } from "./hop-trace.mjs";
import { Kestrovan, mainWindow, openTerminalTab, visible, xdotool } from "../lib/harness.mjs";
import { PASSWORD, USER, startSshd } from "../lib/sshd.mjs";

const runs = Number(process.env.KESTROVAN_BENCH_CONNECTS ?? 9);
const captureMs = Number(process.env.KESTROVAN_BENCH_CAPTURE_MS ?? 5);
const NAME = "connect-bench";
const COLOUR = "ff00ff";
// Pixels of the colour that make the prompt shown: well under one cell row of the block.
const SHOWN_PIXELS = 200;
const LIMIT_MS = 30000;

function setUp(folder) {
  const needed = [];
  if (!existsSync("/usr/bin/xterm")) needed.push("xterm");
  if (!existsSync("/usr/include/X11/extensions/XTest.h")) needed.push("libxtst-dev");
  if (!existsSync("/usr/include/X11/extensions/XShm.h")) needed.push("libxext-dev");
  if (needed.length) execFileSync("apt-get", ["install", "-y", "--no-install-recommends", ...needed], { stdio: "ignore" });
  const tool = path.join(folder, "press-and-watch");
  const source = new URL("../tools/press-and-watch.c", import.meta.url).pathname;
  execFileSync("cc", ["-O2", "-o", tool, source, "-lX11", "-lXext", "-lXtst"]);
  // Read by the test user's interactive login shell (the sshd sets ENV): after the system's
  // profile, so this prompt wins.
  const esc = "$(printf '\\033')";
  writeFileSync(path.join(folder, "prompt.sh"), `PS1="${esc}[48;5;201m      ${esc}[0m\\$ "\n`);
  chmodSync(path.join(folder, "prompt.sh"), 0o644);
  const askpass = path.join(folder, "askpass");
  writeFileSync(askpass, `#!/bin/sh\nprintf '%s\\n' '${PASSWORD}'\n`);
  chmodSync(askpass, 0o700);
  return { tool, askpass };
}

// Presses Return in `window` and waits for the prompt's colour there: {pressed, shown} (ns
// on the monotonic clock) and the milliseconds between.
function pressAndWatch(app, tool, window) {
  const out = execFileSync(tool, [window, "Return", COLOUR, String(SHOWN_PIXELS), String(captureMs), String(LIMIT_MS)], {
    env: { ...process.env, DISPLAY: app.xvfb.display },
    encoding: "utf8",
  });
  const [, pressed, shown] = /pressed (\d+) shown (\d+)/.exec(out);
  return { pressed: BigInt(pressed), shown: BigInt(shown), ms: Number(BigInt(shown) - BigInt(pressed)) / 1e6 };
}

// The saved server's tab: its editor opened from the servers sidebar, the host field focused.
async function openSavedServerTab(app) {
  const shown = await app.session.execute(`${visible} return visible(document.getElementById("servers-sidebar"));`);
  if (!shown) await app.session.click(await app.session.elementFrom(`return document.getElementById("toggle-left-sidebar");`));
  await app.waitFor(
    `${visible} const label = [...document.querySelectorAll("#servers-sidebar .command-label")]
       .find((entry) => visible(entry) && entry.textContent === arguments[0]);
     if (!label) return false;
     label.click();
     return true;`,
    [NAME],
  );
  await app.waitFor(
    `${visible} const form = [...document.querySelectorAll(".server-editor-page form")].find(visible);
     const host = form && form.querySelector("[name=host]");
     if (!host || host.value === "" || form.querySelector("fieldset")?.disabled) return false;
     host.focus();
     return document.activeElement === host;`,
  );
}

// Closes the connected tab (no question for a terminal tab) and waits for its page to go.
async function closeTerminalTab(app) {
  await app.waitFor(
    `const close = document.querySelector("#terminal-tabs .terminal-tab.active .tab-close");
     if (!close) return false;
     close.click();
     return true;`,
  );
  await app.waitFor(`${visible} return ![...document.querySelectorAll(".session-terminal")].some(visible);`);
}

async function applicationRun(app, tool, window) {
  await openSavedServerTab(app);
  xdotool(app, "windowactivate", "--sync", window);
  // As for a user who reaches for the key: what the editor's opening set going has settled,
  // and the terminal view the window makes ahead of need (2.5 s after the last was taken)
  // is there.
  await app.waitFor(`return !!document.querySelector(".spare-terminal .xterm-screen");`, [], 20000);
  await sleep(500);
  const run = pressAndWatch(app, tool, window);
  await closeTerminalTab(app);
  return run;
}

async function xtermRun(app, tool, askpass, port, folder) {
  const ssh = [
    "ssh", "-tt", "-F", "/dev/null", "-o", `UserKnownHostsFile=${path.join(folder, "known_hosts")}`,
    "-o", "StrictHostKeyChecking=accept-new", "-o", "PubkeyAuthentication=no", "-o", "NumberOfPasswordPrompts=1",
    "-p", String(port), `${USER}@127.0.0.1`,
  ];
  // The shell waits for the line the key ends, then runs the client, as if typed there.
  const xterm = spawn("xterm", ["-geometry", "100x30+0+0", "-e", "sh", "-c", `read line; exec ${ssh.join(" ")}`], {
    stdio: "ignore",
    detached: true,
    env: { ...process.env, DISPLAY: app.xvfb.display, SSH_ASKPASS: askpass, SSH_ASKPASS_REQUIRE: "force" },
  });
  try {
    const window = xdotool(app, "search", "--sync", "--onlyvisible", "--pid", String(xterm.pid)).trim().split("\n")[0];
    xdotool(app, "windowactivate", "--sync", window);
    await sleep(500);
    return pressAndWatch(app, tool, window);
  } finally {
    process.kill(-xterm.pid, "SIGTERM");
    await new Promise((resolve) => (xterm.exitCode !== null || xterm.signalCode !== null ? resolve() : xterm.once("exit", resolve)));
  }
}

// Each tag's first time in the trace between the key and the prompt on screen, in ms after
// the key; and the last frame that drew output in the page ("drawn_last", the prompt's) and
// the last time the shell drew the web view into the window ("view_drawn_last") before the
// prompt showed there.
function stepsOf(records, { pressed, shown }) {
  const steps = {};
  for (const { tag, ns } of records) {
    if (ns < pressed || ns > shown) continue;
    const at = Number(ns - pressed) / 1e6;
    if (steps[tag] === undefined) steps[tag] = at;
    if (tag === "drawn" || tag === "view_drawn") steps[`${tag}_last`] = at;
  }
  return steps;
}

async function main() {
  const skip = missing();
  if (skip) {
    console.log(`skipped: ${skip}`);
    return;
  }
  const folder = mkdtempSync(path.join(tmpdir(), "kestrovan-bench-connect-"));
  const { tool, askpass } = setUp(folder);
  const sshd = await startSshd(folder, "", { addresses: ["127.0.0.1"] }, [`SetEnv ENV=${path.join(folder, "prompt.sh")}`]);
  const trace = path.join(folder, "trace");
  const app = await Kestrovan.start({ windowManager: true, env: { KESTROVAN_HOP_TRACE: trace } });
  const loads = [loadavg()[0]];
  try {
    // Saved with its password, the host key trusted: later connects ask nothing.
    await openTerminalTab(app, { port: sshd.port, username: USER, password: PASSWORD, name: NAME });
    await closeTerminalTab(app);
    const window = await mainWindow(app);
    xdotool(app, "windowsize", "--sync", window, "1280", "800");

    const ours = [];
    const theirs = [];
    for (let run = 0; run <= runs; run++) {
      const order = run % 2 === 0 ? ["app", "xterm"] : ["xterm", "app"];
      for (const which of order) {
        const result = which === "app" ? await applicationRun(app, tool, window) : await xtermRun(app, tool, askpass, sshd.port, folder);
        // The first of each warms up (the client's known hosts, the web process's caches).
        if (run > 0) (which === "app" ? ours : theirs).push(result);
      }
      loads.push(loadavg()[0]);
    }
    const ms = (list) => list.map((entry) => entry.ms);
    const figure = (list) => `median ${median(ms(list)).toFixed(0)} ms (${ms(list).map((value) => value.toFixed(0)).join(", ")})`;
    console.log(`connect to the first prompt on screen, ${runs} runs each, captures every ${captureMs} ms:`);
    console.log(`  application (Enter in a saved server's tab): ${figure(ours)}`);
    console.log(`  xterm with ssh -tt (Enter on its command line): ${figure(theirs)}`);
    console.log(`  ratio ${(median(ms(ours)) / median(ms(theirs))).toFixed(2)}`);

    const records = readTrace(trace);
    const steps = ours.map((run) => stepsOf(records, run));
    const tags = [...new Set(steps.flatMap((entry) => Object.keys(entry)))];
    const rows = tags
      .map((tag) => {
        const values = steps.map((entry) => entry[tag]).filter((value) => value !== undefined);
        return { tag, at: median(values), count: values.length };
      })
      .filter((row) => row.count * 2 > steps.length)
      .sort((a, b) => a.at - b.at);
    console.log("  where the application's time went (first time of each step after the key, medians):");
    for (const { tag, at, count } of rows) console.log(`    ${tag.padEnd(24)} ${at.toFixed(1).padStart(7)} ms (${count})`);
    const low = Math.min(...loads);
    const high = Math.max(...loads);
    console.log(`load average: ${low.toFixed(1)}–${high.toFixed(1)}`);
  } finally {
    await app.stop();
    sshd.daemon.kill("SIGTERM");
    if (process.env.KESTROVAN_BENCH_KEEP) console.log(`kept: ${folder}`);
    else rmSync(folder, { recursive: true, force: true });
  }
}

await main();
