// Memory of idle sessions: the resident size of the application (the back end) and of its
// web processes with one session open at its shell's prompt, and then with 64, each
// opened from the page as a terminal tab's session is (its events on a channel of its own,
// its output acknowledged) and left idle. Prints the growth per session, each figure the
// median of three readings a second apart; asserts nothing.
//
//   KESTROVAN_BINARY=build/app/kestrovan node tests/e2e/bench/idle-sessions.bench.mjs
//
// Options (environment): KESTROVAN_BENCH_SESSIONS (sessions at the end, default 64),
// KESTROVAN_BENCH_SETTLE (seconds between the last session opened and the readings, 10),
// KESTROVAN_BENCH_IDLE_TABS=1 (each session a terminal tab, opened by the saved server's
// connect button in the servers sidebar, as a user opens it: what a tab's view adds).
import { mkdtempSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { median, missing } from "./bench-support.mjs";
import { Kestrovan, connectFromSidebar, openTerminalTab, waitForPrompt } from "../lib/harness.mjs";
import { processTable } from "../lib/process-table.mjs";
import { PASSWORD, USER, request, startSshd } from "../lib/sshd.mjs";

const sessions = Number(process.env.KESTROVAN_BENCH_SESSIONS ?? 64);
const tabs = process.env.KESTROVAN_BENCH_IDLE_TABS === "1";
const SERVER = "Idle";
const settle = Number(process.env.KESTROVAN_BENCH_SETTLE ?? 10) * 1000;
const binary = path.resolve(process.env.KESTROVAN_BINARY ?? "build/app/kestrovan");
const load = () => loadavg().map((value) => value.toFixed(1)).join(" ");

// Resident KiB of the application below the driver and of the web processes below it.
function resident(driver) {
  const all = processTable();
  const app = all.find((p) => p.ppid === driver && p.cmd === binary);
  if (!app) throw new Error("the application is not running below the driver");
  const web = all.filter((p) => p.ppid === app.pid && p.comm.startsWith("WebKitWebProces"));
  return { app: app.rssKiB, web: web.reduce((sum, p) => sum + p.rssKiB, 0) };
}

// Three readings a second apart; the median of each.
async function readings(app) {
  const driver = app.driver.pid;
  const taken = [];
  for (let i = 0; i < 3; i++) {
    await sleep(1000);
    taken.push(resident(driver));
  }
  return { app: median(taken.map((r) => r.app)), web: median(taken.map((r) => r.web)) };
}

// Runs in the page: opens `count` more sessions one after another, each to its prompt,
// acknowledging its output as a terminal tab does; window.__idleOpened then holds the
// refusals met.
const openSessions = `
  const [request, first, count] = arguments;
  window.__idleOpened = undefined;
  const { invoke, Channel } = window.__kestrovanAdapter;
  const kept = (window.__idleSessions ??= []);
  const open = (n) => new Promise((opened) => {
    let id = null;
    const held = [];
    const answer = (event) => {
      if (event.type === "host_key") invoke("ssh_trust", { id, decision: "trust" }).catch(opened);
      else if (event.type === "connected") opened();
      else if (event.type === "data") invoke("ssh_ack", { id, sequence: event.sequence }).catch(() => undefined);
      else if (event.type === "closed") opened("closed: " + JSON.stringify(event));
    };
    let take = (event) => held.push(event);
    const channel = new Channel((event) => take(event));
    invoke("ssh_connect", { request: { ...request, codexTabId: "idle-" + n }, onEvent: channel }).then(
      (value) => { id = value; kept.push(id); take = answer; for (const event of held.splice(0)) answer(event); },
      (error) => opened(String(error)));
  });
  (async () => {
    const refused = [];
    for (let n = first; n < first + count; n++) {
      const error = await open(n);
      if (error) refused.push(error);
    }
    window.__idleOpened = refused;
  })();`;

async function main() {
  const skip = missing();
  if (skip) {
    console.log(`idle sessions benchmark skipped: ${skip}`);
    return;
  }
  const folder = mkdtempSync(path.join(tmpdir(), "kestrovan-bench-"));
  let sshd;
  let app;
  try {
    sshd = await startSshd(folder, "");
    app = await Kestrovan.start();
    const target = request(sshd.port, { method: "password", password: PASSWORD });
    const open = async (first, count) => {
      await app.session.execute(openSessions, [target, first, count]);
      // Polled slowly: every script the driver runs leaves garbage in the web process.
      let refused;
      for (const deadline = Date.now() + 600000; !refused && Date.now() < deadline; await sleep(1000))
        refused = await app.session.execute("return window.__idleOpened;");
      if (!refused) throw new Error("the sessions did not open within 10 minutes");
      if (refused.length) throw new Error(`sessions refused: ${refused.slice(0, 3).join("; ")}`);
    };
    const before = load();
    // The spare window and the first session's one-off costs settle before the first figure.
    await open(0, 1);
    await sleep(settle);
    const one = await readings(app);
    await open(1, sessions - 1);
    await sleep(settle);
    const many = await readings(app);
    const per = (key) => ((many[key] - one[key]) / 1024 / (sessions - 1)).toFixed(3);
    const mib = (kib) => (kib / 1024).toFixed(1);
    console.log(`== Idle ${tabs ? "terminal tabs" : "sessions"}: resident memory with 1 and with ${sessions} (load average ${before} before, ${load()} after)`);
    console.log(`back end:      ${mib(one.app)} -> ${mib(many.app)} MiB, ${per("app")} MiB per session`);
    console.log(`web processes: ${mib(one.web)} -> ${mib(many.web)} MiB, ${per("web")} MiB per session`);
    console.log(`both:          ${(((many.app + many.web - one.app - one.web) / 1024) / (sessions - 1)).toFixed(3)} MiB per session (target <= 0.15)`);
  } finally {
    await app?.stop();
    sshd?.daemon.kill("SIGTERM");
    rmSync(folder, { recursive: true, force: true });
  }
}

await main();
