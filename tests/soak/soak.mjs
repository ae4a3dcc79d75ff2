// Soak run: many sessions of the real application to a local sshd, each streaming numbered
// lines for a while, acknowledged chunk by chunk as a terminal tab does. Checks that every
// session got every line once and in order; samples the resident memory of the
// application and of its web processes every 10 s.
// SOAK_TIME (seconds, default 600), SOAK_SESSIONS (64), SOAK_BATCH (lines per quarter second, 250),
// SOAK_OPEN_WAIT (seconds a session may take to connect, 120).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { Kestrovan } from "../e2e/lib/harness.mjs";
import { processTable } from "../e2e/lib/process-table.mjs";
import { PASSWORD, request, skipReason, startSshd } from "../e2e/lib/sshd.mjs";

const seconds = Number(process.env.SOAK_TIME ?? 600);
const sessions = Number(process.env.SOAK_SESSIONS ?? 64);
const batch = Number(process.env.SOAK_BATCH ?? 250);
const openWait = Number(process.env.SOAK_OPEN_WAIT ?? 120);
const binary = path.resolve(process.env.KESTROVAN_BINARY ?? "build/app/kestrovan");

// Resident memory (MiB) of the application and of the web processes below it.
function memory() {
  const all = processTable();
  const app = all.find((p) => p.cmd === binary);
  if (!app) return { app: 0, web: 0 };
  const below = new Set([app.pid]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const p of all) if (below.has(p.ppid) && !below.has(p.pid)) (below.add(p.pid), (grew = true));
  }
  const web = all.filter((p) => p.pid !== app.pid && below.has(p.pid) && p.comm.startsWith("WebKit"));
  const mib = (kib) => Math.round(kib / 102.4) / 10;
  return { app: mib(app.rssKiB), web: mib(web.reduce((sum, p) => sum + p.rssKiB, 0)) };
}

// Runs in the page: opens the sessions one after another and keeps their tallies. A session
// that neither connects nor closes within `openWait` seconds is left behind (and counted
// as failed) so the others still open. Every call's refusal is kept with the session.
const pageScript = `
  const [request, count, seconds, batch, openWait] = arguments;
  const { invoke, Channel } = window.__kestrovanAdapter;
  const soak = (window.__soak = { sessions: [], opening: true });
  const command =
    // The first echo ends the line where a late prompt may stand.
    "exec bash -c 'echo; n=0; end=$((SECONDS+" + seconds + ")); while ((SECONDS < end)); do " +
    "for ((i = n + 1; i <= n + " + batch + "; i++)); do echo L$i; done; n=$((n + " + batch + ")); " +
    "sleep 0.25; done; echo END $n; sleep 1; exit 0'\\r";
  const open = (n) => new Promise((connected) => {
    const s = { n, id: null, state: "connecting", next: 1, lost: 0, repeated: 0, end: null, error: null,
      opened: Date.now(), lastEvent: Date.now(), lastData: null, sequence: 0, acked: 0, refused: [],
      heldFor: 0 };
    soak.sessions.push(s);
    const refused = (what) => (error) => { s.refused.push(what + ": " + String(error)); };
    const decoder = new TextDecoder();
    let pending = "";
    const answer = async (event) => {
      if (event.type !== "data") s.seen = [...(s.seen ?? []), event.type === "error" ? event : event.type].slice(-5);
      if (event.type === "host_key") {
        await invoke("ssh_trust", { id: s.id, decision: "trust" }).catch(refused("trust"));
      } else if (event.type === "connected") {
        s.state = "streaming";
        connected();
        await invoke("ssh_input", { id: s.id, data: [...new TextEncoder().encode(command)] }).catch(refused("input"));
      } else if (event.type === "data") {
        s.lastData = Date.now();
        s.sequence = event.sequence;
        const lines = (pending + decoder.decode(new Uint8Array(event.data), { stream: true })).split("\\n");
        pending = lines.pop();
        for (const raw of lines) {
          const line = raw.replace(/\\r$/, "");
          let m = /^L(\\d+)$/.exec(line);
          if (m) {
            const k = Number(m[1]);
            if (k === s.next) s.next++;
            else if (k < s.next) s.repeated++;
            else { s.lost += k - s.next; s.next = k + 1; }
          } else if ((m = /^END (\\d+)$/.exec(line))) {
            s.end = Number(m[1]);
            s.state = "ended";
          }
        }
        await invoke("ssh_ack", { id: s.id, sequence: event.sequence }).then(
          () => { s.acked = Math.max(s.acked, event.sequence); }, refused("ack " + event.sequence));
      } else if (event.type === "closed") {
        if (s.state !== "ended") {
          s.state = "closed early";
          s.error = s.error ?? JSON.stringify(event) + " after " + JSON.stringify(s.seen);
        }
        connected();
      }
    };
    // As a terminal tab does, events wait for the session's id: on a busy machine a
    // session can be connected and print its prompt before the call's answer arrives.
    const held = [];
    let take = (event) => {
      if (event.type === "data" && s.heldSince === undefined) s.heldSince = Date.now();
      held.push(event);
    };
    const channel = new Channel((event) => {
      s.lastEvent = Date.now();
      take(event);
    });
    invoke("ssh_connect", { request: { ...request, codexTabId: "soak-" + n }, onEvent: channel }).then(
      (id) => {
        // How long output waited for the id (the back end allows 15 s for its acknowledgement).
        if (s.heldSince !== undefined) s.heldFor = Date.now() - s.heldSince;
        s.id = id;
        take = answer;
        for (const event of held.splice(0)) answer(event);
      },
      (error) => { s.error = String(error); s.state = "failed"; connected(); });
    setTimeout(() => {
      if (s.state !== "connecting") return;
      s.state = "stuck opening";
      connected();
    }, openWait * 1000);
  });
  (async () => {
    for (let n = 0; n < count; n++) {
      await open(n);
      soak.lastOpened = Date.now();
    }
    soak.opening = false;
  })();`;

const tally = `
  const soak = window.__soak;
  const now = Date.now();
  const sum = (f) => soak.sessions.reduce((a, s) => a + f(s), 0);
  const ago = (t) => (t === null ? null : Math.round((now - t) / 1000));
  return {
    opening: soak.opening,
    sinceLastOpened: soak.lastOpened ? (now - soak.lastOpened) / 1000 : 0,
    streaming: soak.sessions.filter((s) => s.state === "streaming").length,
    ended: soak.sessions.filter((s) => s.state === "ended").length,
    lines: sum((s) => s.next - 1),
    lost: sum((s) => s.lost),
    repeated: sum((s) => s.repeated),
    // The longest a session's output waited for its id (ms).
    heldFor: Math.max(0, ...soak.sessions.map((s) => s.heldFor)),
    bad: soak.sessions.filter((s) => s.error || s.refused.length || s.state === "closed early" ||
      s.state === "failed" || s.state === "stuck opening" || (s.state === "ended" && s.end !== s.next - 1))
      .map((s) => ({ n: s.n, id: s.id, state: s.state, error: s.error, refused: s.refused.slice(0, 3), end: s.end, got: s.next - 1 })),
    // Sessions that stream but have heard nothing for a minute.
    quiet: soak.sessions.filter((s) => s.state !== "ended" && s.state !== "closed early" && s.state !== "failed" &&
      now - s.lastEvent > 60000).map((s) => ({ n: s.n, id: s.id, state: s.state, seen: s.seen, got: s.next - 1,
        sequence: s.sequence, acked: s.acked, lastEvent: ago(s.lastEvent), lastData: ago(s.lastData), opened: ago(s.opened) })),
  };`;

async function main() {
  const reason = skipReason();
  if (reason) {
    console.log(`soak skipped: ${reason}`);
    return 0;
  }
  const folder = mkdtempSync(path.join(tmpdir(), "kestrovan-soak-"));
  const sshd = await startSshd(folder, "");
  const app = await Kestrovan.start();
  try {
    const start = Date.now();
    await app.session.execute(pageScript, [
      request(sshd.port, { method: "password", password: PASSWORD, cols: 200 }),
      sessions,
      seconds,
      batch,
      openWait,
    ]);
    const samples = [];
    let state;
    for (;;) {
      await sleep(10_000);
      state = await app.session.execute(tally);
      const rss = memory();
      const elapsed = Math.round((Date.now() - start) / 1000);
      samples.push({ elapsed, ...rss });
      console.log(
        `${elapsed}s  streaming ${state.streaming}  ended ${state.ended}/${sessions}  lines ${state.lines}  ` +
          `lost ${state.lost}  repeated ${state.repeated}  app ${rss.app} MiB  web ${rss.web} MiB`,
      );
      if (state.quiet.length) console.log("  quiet for a minute:", JSON.stringify(state.quiet.slice(0, 5)));
      if (!state.opening && state.streaming === 0) break;
      // Sessions open one after another, slowly on a busy machine: the last one streams for
      // its full time from when it opened.
      if (!state.opening && state.sinceLastOpened > seconds + 120) break;
      if (elapsed > 3 * seconds + 1800) break;
    }
    const first = samples[0];
    const last = samples.at(-1);
    console.log(
      `\nsessions ${sessions}, ${seconds} s: ended ${state.ended}, lines ${state.lines}, lost ${state.lost}, ` +
        `repeated ${state.repeated}, output waited for its id at most ${state.heldFor} ms; memory app ${first.app} -> ${last.app} MiB, ` +
        `web ${first.web} -> ${last.web} MiB (peak app ${Math.max(...samples.map((s) => s.app))} MiB)`,
    );
    if (state.bad.length) console.log("failed sessions:", JSON.stringify(state.bad.slice(0, 10)));
    const ok = state.ended === sessions && state.lost === 0 && state.repeated === 0 && !state.bad.length;
    console.log(ok ? "soak passed" : "SOAK FAILED");
    return ok ? 0 : 1;
  } finally {
    await app.stop();
    sshd.daemon.kill("SIGTERM");
    rmSync(folder, { recursive: true, force: true });
  }
}

process.exitCode = await main();
