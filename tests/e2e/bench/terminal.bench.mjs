// Terminal tab figures in the real application against the test sshd: how fast output
// passes through a page that acknowledges each chunk at once (next to the OpenSSH client on
// a pseudo-terminal), how fast a large `cat` reaches the screen compared with the same bytes
// written straight into a fresh terminal view in the same page, and how soon the prompt is
// back after Ctrl-C stops `yes`. Prints figures only; nothing here asserts a timing.
//
//   KESTROVAN_BINARY=build/app/kestrovan node tests/e2e/bench/terminal.bench.mjs
//
// Options (environment): KESTROVAN_BENCH_MIB (file size, default 64),
// KESTROVAN_BENCH_RUNS (throughput runs of each kind, default 3),
// KESTROVAN_BENCH_INTERRUPTS (Ctrl-C repetitions, default 15), KESTROVAN_BENCH_ACK_RUNS
// (rounds of the acknowledging page and of OpenSSH, default 5), KESTROVAN_BENCH_ONLY (a
// comma-separated choice of "ack", "draw" and "interrupt"; default all), KESTROVAN_HOP_TRACE
// (a file prefix: the output path's hop trace of the application, printed after "ack").
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { median, missing } from "./bench-support.mjs";
import { printHops } from "./hop-trace.mjs";
import { Kestrovan, openTerminalTab, typeInTerminal, visible } from "../lib/harness.mjs";
import { PASSWORD, USER, request, startSshd } from "../lib/sshd.mjs";
import { ENTER } from "../lib/webdriver.mjs";

const binary = process.env.KESTROVAN_BINARY ?? path.resolve("build/app/kestrovan");
const MIB = 1024 * 1024;
const LINE = 64; // bytes per line in the file, line feed included
const CONTROL = "\uE009";
const sizeMiB = Number(process.env.KESTROVAN_BENCH_MIB ?? 64);
const runs = Number(process.env.KESTROVAN_BENCH_RUNS ?? 3);
const interrupts = Number(process.env.KESTROVAN_BENCH_INTERRUPTS ?? 15);
const ackRuns = Number(process.env.KESTROVAN_BENCH_ACK_RUNS ?? 5);
const only = new Set((process.env.KESTROVAN_BENCH_ONLY ?? "ack,draw,interrupt").split(","));
const PROMPT = "[kv-ready]$";
const SENTINEL = "@@kv-done-42@@";

// Printable lines: an eight-digit line number, a space and a rotating run of ASCII
// 33..126. The same function runs in the page (with CRLF, as the pty sends it).
function patternBytes(lines, width, crlf) {
  const out = new Uint8Array(lines * (width + (crlf ? 1 : 0)));
  let at = 0;
  for (let line = 0; line < lines; line += 1) {
    let number = line;
    for (let digit = 7; digit >= 0; digit -= 1) {
      out[at + digit] = 48 + (number % 10);
      number = Math.floor(number / 10);
    }
    out[at + 8] = 32;
    for (let column = 9; column < width - 1; column += 1) out[at + column] = 33 + ((line + column) % 94);
    at += width - 1;
    if (crlf) out[at++] = 13;
    out[at++] = 10;
  }
  return out;
}

// Page-script helpers: the shown terminal's mount and rows, its last non-blank row,
// and a watcher that stamps the moment a condition on the rows first holds.
const pageHelpers = `${visible}
  const shownTerminal = () => [...document.querySelectorAll(".session-terminal")].find(visible);
  // The last count non-blank rows, newest first.
  const lastRows = (rows, count) => {
    const found = [];
    for (let row = rows.lastElementChild; row && found.length < count; row = row.previousElementSibling) {
      const text = row.textContent.replace(/\\u00a0/g, " ").trimEnd();
      if (text) found.push(text);
    }
    return found;
  };
  const lastRow = (rows) => lastRows(rows, 1)[0] ?? "";
  const watchRows = (rows, test, done) => {
    const check = () => {
      if (!test(lastRows(rows, 3))) return false;
      observer.disconnect();
      done(performance.now());
      return true;
    };
    const observer = new MutationObserver(check);
    observer.observe(rows, { childList: true, subtree: true, characterData: true });
    return check;
  };`;

function percentile(values, share) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(share * sorted.length) - 1)];
}

const fixed = (value, digits = 1) => value.toFixed(digits);

async function openTerminal(app, port) {
  await openTerminalTab(app, { port, username: USER, password: PASSWORD });
  await typeInTerminal(app, `PS1='${PROMPT} '${ENTER}`);
  await waitForPrompt(app);
}

function waitForPrompt(app, timeoutMs = 30000) {
  return app.waitFor(
    `${pageHelpers} const rows = shownTerminal()?.querySelector(".xterm-rows");
     return !!rows && lastRow(rows) === arguments[0];`,
    [PROMPT],
    timeoutMs,
  );
}

// Arms a page-side stopwatch: it starts at the keydown of `key` (with Ctrl when asked)
// on the shown terminal and stops when one of the last `depth` non-blank rows equals `until`.
async function armStopwatch(app, key, ctrl, until, depth) {
  await app.session.execute(
    `${pageHelpers} const [key, ctrl, until, depth] = arguments;
     const terminal = shownTerminal();
     const rows = terminal.querySelector(".xterm-rows");
     const watch = { start: undefined, end: undefined, bytes: 0, startEpoch: undefined };
     window.__kvStopwatch = watch;
     const written = () => window.__kvProbe?.bytes ?? 0;
     const onKey = (event) => {
       if (event.key.toLowerCase() !== key || event.ctrlKey !== ctrl || watch.start !== undefined) return;
       terminal.removeEventListener("keydown", onKey, true);
       watch.start = performance.now();
       watch.startEpoch = performance.timeOrigin + watch.start;
       watch.bytes = -written();
       watchRows(rows, (texts) => texts.slice(0, depth).includes(until), (now) => {
         watch.end = now;
         watch.bytes += written();
       })();
     };
     terminal.addEventListener("keydown", onKey, true);`,
    [key, ctrl, until, depth],
  );
}

// Resolves the stopwatch's milliseconds, and the bytes written into the session's terminal
// meanwhile, once it has stopped.
async function readStopwatch(app, timeoutMs) {
  const result = await app.session.executeAsync(
    `const [timeoutMs, done] = arguments;
     const deadline = performance.now() + timeoutMs;
     const poll = () => {
       const watch = window.__kvStopwatch;
       if (watch.end !== undefined) return done({ ms: watch.end - watch.start, bytes: watch.bytes, startEpoch: watch.startEpoch });
       if (performance.now() > deadline) return done(null);
       setTimeout(poll, 20);
     };
     poll();`,
    [timeoutMs],
  );
  if (result === null) throw new Error("the terminal never showed the expected row");
  return result;
}

async function catThroughSession(app, file, run) {
  // The sentinel is computed by the shell, so the typed line itself never matches, and
  // differs from run to run, so an earlier run's end on screen never matches either.
  await armStopwatch(app, "enter", false, `@@kv-run-${run + 1}@@`, 3);
  await typeInTerminal(app, `cat ${file}; echo "@@kv-run-$((${run}+1))@@"${ENTER}`);
  const { ms } = await readStopwatch(app, 600000);
  await waitForPrompt(app);
  return ms;
}

// The file name of the terminal view's chunk among the assets the binary serves: the page
// may not fetch its own scripts, but importing that chunk again yields the module the
// session page already loaded.
function terminalChunk() {
  const name = readFileSync(binary).toString("latin1").match(/terminal-view-[A-Za-z0-9_-]+\.js/)?.[0];
  if (!name) throw new Error(`no terminal view chunk in ${binary}`);
  return name;
}

// Loads the terminal module into page script and counts what reaches the session's
// terminal: every write into an opened terminal that is not one of ours adds its bytes,
// the time from the write to its callback (parse) and, after a full chunk, from its
// callback to the next write (the time the acknowledgement and the next chunk take).
async function installProbe(app) {
  const result = await app.session.executeAsync(
    `const [chunk, done] = arguments;
     (async () => {
       const module = await import(new URL("/assets/" + chunk, location.href).href);
       const mount = document.createElement("div");
       Object.assign(mount.style, { position: "fixed", left: "0", top: "0", width: "400px", height: "200px" });
       document.body.append(mount);
       const view = await module.createTerminalView(mount, () => undefined, () => undefined);
       const Terminal = view.terminal.constructor;
       view.dispose();
       mount.remove();
       const probe = { createTerminalView: module.createTerminalView, Terminal, ours: new WeakSet(),
                       writes: 0, bytes: 0, parseMs: 0, gapMs: 0, lastDone: undefined };
       const write = Terminal.prototype.write;
       Terminal.prototype.write = function (data, callback) {
         if (!this.element || probe.ours.has(this)) return write.call(this, data, callback);
         const now = performance.now();
         if (probe.lastDone !== undefined) probe.gapMs += now - probe.lastDone;
         probe.writes += 1;
         probe.bytes += data.length;
         return write.call(this, data, () => {
           const parsed = performance.now();
           probe.parseMs += parsed - now;
           // Only a full chunk means more output is waiting on its acknowledgement.
           probe.lastDone = data.length >= 16384 ? parsed : undefined;
           callback?.();
         });
       };
       window.__kvProbe = probe;
       done({});
     })().catch((error) => done({ error: String(error) }));`,
    [terminalChunk()],
  );
  if (result.error) throw new Error(result.error);
}

// Zeroes the probe's counters; the next read gives what happened since.
function resetProbe(app) {
  return app.session.execute(
    `Object.assign(window.__kvProbe, { writes: 0, bytes: 0, parseMs: 0, gapMs: 0, lastDone: undefined });`,
  );
}

function readProbe(app) {
  return app.session.execute(`const { writes, bytes, parseMs, gapMs } = window.__kvProbe; return { writes, bytes, parseMs, gapMs };`);
}

// Writes the same bytes (CRLF lines, then the sentinel) into a fresh terminal laid over
// the session's terminal, until the sentinel is on screen. `slice` is the size of one
// write and `inFlight` the bytes handed over and not yet processed. `kind` "view" makes a
// terminal view as a session page does; with `projection` it also feeds the view's hidden
// copy as the session page does; "plain" is an xterm terminal with default options.
// With `yes` the bytes are `lines` rows of "y" instead, as `yes` prints them.
async function catIntoFreshView(app, lines, { slice, inFlight, kind = "view", projection = false, yes = false }) {
  const result = await app.session.executeAsync(
    `${pageHelpers} const [lines, width, slice, inFlight, kind, projection, yes, sentinel, done] = arguments;
     const patternBytes = ${patternBytes.toString()};
     (async () => {
       const probe = window.__kvProbe;
       const rect = shownTerminal().querySelector(".session-terminal-mount").getBoundingClientRect();
       const mount = document.createElement("div");
       Object.assign(mount.style, { position: "fixed", left: rect.left + "px", top: rect.top + "px",
         width: rect.width + "px", height: rect.height + "px", zIndex: "10000", background: "#181818" });
       document.body.append(mount);
       let terminal;
       let dispose;
       let copy = () => undefined;
       if (kind === "plain") {
         terminal = new probe.Terminal();
         probe.ours.add(terminal);
         terminal.open(mount);
         const session = [...document.querySelectorAll(".session-terminal .xterm")].find(visible);
         const size = session ? [Math.floor(rect.width / 9), Math.floor(rect.height / 17)] : [80, 24];
         terminal.resize(...size);
         dispose = () => terminal.dispose();
       } else {
         const view = await probe.createTerminalView(mount, () => undefined, () => undefined);
         terminal = view.terminal;
         probe.ours.add(terminal);
         view.fit.fit();
         if (projection) {
           view.resetCodexProjection();
           copy = (part) => view.writeCodex(part);
         }
         dispose = () => view.dispose();
       }
       const body = yes ? new Uint8Array(lines * 3).map((_, at) => [121, 13, 10][at % 3]) : patternBytes(lines, width, true);
       const tail = new TextEncoder().encode(sentinel + "\\r\\n");
       const data = new Uint8Array(body.length + tail.length);
       data.set(body);
       data.set(tail, body.length);
       const rows = mount.querySelector(".xterm-rows");
       await new Promise((resolve) => requestAnimationFrame(resolve));
       const start = performance.now();
       let parsed;
       const shown = rows
         ? new Promise((resolve) => watchRows(rows, (texts) => texts[0] === sentinel, resolve))
         : undefined;
       await new Promise((resolve) => {
         let offset = 0;
         let pending = 0;
         const pump = () => {
           while (offset < data.length && pending < inFlight) {
             const part = data.subarray(offset, Math.min(offset + slice, data.length));
             offset += part.length;
             pending += part.length;
             copy(part);
             terminal.write(part, () => {
               pending -= part.length;
               if (offset >= data.length && pending === 0) {
                 parsed = performance.now();
                 resolve();
               } else pump();
             });
           }
         };
         pump();
       });
       const end = shown ? await shown : parsed;
       const size = { cols: terminal.cols, rows: terminal.rows };
       dispose();
       mount.remove();
       done({ ms: end - start, parsedMs: parsed - start, size });
     })().catch((error) => done({ error: String(error) + " " + (error && error.stack) }));`,
    [lines, LINE, slice, inFlight, kind, projection, yes, SENTINEL],
  );
  if (result.error) throw new Error(result.error);
  return result;
}

// CPU seconds (user and system) spent so far by the web processes under the application's
// driver: what drawing costs the page apart from waits for a CPU on a busy machine.
function webProcessSeconds(app) {
  const parents = new Map();
  const stats = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parents.set(Number(entry), Number(fields[1]));
      if (stat.includes("(WebKitWebProces")) stats.set(Number(entry), Number(fields[11]) + Number(fields[12]));
    } catch {
      // The process ended meanwhile.
    }
  }
  let ticks = 0;
  for (const [pid, used] of stats) {
    for (let up = parents.get(pid); up; up = parents.get(up)) {
      if (up === app.driver.pid) {
        ticks += used;
        break;
      }
    }
  }
  return ticks / 100;
}

async function throughput(app, file, lines) {
  const mib = (lines * LINE) / MIB;
  const variants = [
    ["fresh view, 64 KiB writes, 4 MiB ahead", { slice: 64 * 1024, inFlight: 4 * MIB }],
    ["fresh view, one 16 KiB write at a time", { slice: 16 * 1024, inFlight: 16 * 1024 }],
    ["  the same, feeding its projection too", { slice: 16 * 1024, inFlight: 16 * 1024, projection: true }],
    ["plain xterm (default options), 64 KiB", { slice: 64 * 1024, inFlight: 4 * MIB, kind: "plain" }],
  ];
  const session = [];
  const probes = [];
  const direct = variants.map(() => []);
  const cpu = { session: [], fresh: [] };
  for (let run = 0; run < runs; run += 1) {
    await resetProbe(app);
    let before = webProcessSeconds(app);
    session.push(await catThroughSession(app, file, run));
    cpu.session.push(webProcessSeconds(app) - before);
    probes.push(await readProbe(app));
    for (const [index, [, options]] of variants.entries()) {
      before = webProcessSeconds(app);
      direct[index].push(await catIntoFreshView(app, lines, options));
      if (index === 1) cpu.fresh.push(webProcessSeconds(app) - before);
    }
  }
  // Runs of each kind alternate, so the median compares like with like on a busy machine.
  const middle = (list) => median(list.map((entry) => (typeof entry === "number" ? entry : entry.ms)));
  const rate = (list) => mib / (middle(list) / 1000);
  const seconds = (list) => list.map((entry) => fixed((typeof entry === "number" ? entry : entry.ms) / 1000, 2)).join(", ");
  const pad = (text) => `${text}:`.padEnd(42);
  const { cols, rows } = direct[0][0].size;
  // The page shares the machine with everything else running: say how busy it was.
  console.log(`(load average ${loadavg().map((load) => fixed(load)).join(" ")})`);
  console.log(`== Render throughput: cat of ${fixed(mib, 0)} MiB (${LINE}-byte lines) until its end is on screen, ${cols}x${rows} terminal, median of ${runs}`);
  console.log(`${pad("session tab (sshd, acknowledged chunks)")}${fixed(rate(session))} MiB/s  (${seconds(session)} s)`);
  for (const [index, [label]] of variants.entries()) console.log(`${pad(label)}${fixed(rate(direct[index]))} MiB/s  (${seconds(direct[index])} s)`);
  console.log(`${pad("ratio session / fresh view (64 KiB)")}${fixed(rate(session) / rate(direct[0]), 2)}  (target >= 0.8)`);
  console.log(`${pad("ratio session / fresh view (16 KiB)")}${fixed(rate(session) / rate(direct[1]), 2)}  (target >= 0.97)`);
  console.log(
    `web processes' CPU per MiB: session tab ${fixed(median(cpu.session) / mib, 3)} s, fresh view (16 KiB) ` +
      `${fixed(median(cpu.fresh) / mib, 3)} s; ratio ${fixed(median(cpu.fresh) / median(cpu.session), 2)}`,
  );
  const probe = probes[session.indexOf(middle(session))];
  console.log(
    `session writes: ${probe.writes} of ${fixed(probe.bytes / probe.writes / 1024)} KiB on average; ` +
      `write to callback ${fixed(probe.parseMs / 1000, 2)} s in all, callback of a full chunk to the next write ` +
      `${fixed(probe.gapMs / 1000, 2)} s in all (${fixed(probe.gapMs / probe.writes, 1)} ms each)`,
  );
}

const MARKER = "KV-START\n";
// Typed with the marker split, so that only the command's own output matches; raw mode
// passes the file unchanged, so the count after the marker is exact.
const rawCat = (file) => `stty raw -echo; printf 'KV-ST''ART\\n'; cat ${file}; stty sane`;

// A counter of the bytes after the first `marker` in a stream fed piece by piece: each call
// answers the count so far, or -1 while the marker has not come. Runs in the page too.
function afterMarker(marker) {
  let tail = "";
  let counted = -1;
  return (bytes) => {
    if (counted >= 0) return (counted += bytes.length);
    tail = (tail + String.fromCharCode.apply(null, bytes)).slice(-(bytes.length + marker.length));
    const at = tail.indexOf(marker);
    if (at < 0) {
      tail = tail.slice(-marker.length);
      return -1;
    }
    counted = tail.length - at - marker.length;
    return counted;
  };
}

// One session opened from page script whose channel acknowledges each chunk as it arrives
// and draws nothing: milliseconds from the marker to the file's last byte, the chunks, and
// the time from sending each acknowledgement to the next chunk's arrival, summed.
async function acknowledgingPageRound(app, port, file, total) {
  const result = await app.session.executeAsync(
    `const [request, command, marker, total, done] = arguments;
     const { invoke, Channel, releaseOutput } = window.__kestrovanAdapter;
     let id;
     let waiting = [];
     const count = (${afterMarker.toString()})(marker);
     let start;
     let chunks = 0;
     let gapMs = 0;
     let acked;
     let finished = false;
     const finish = (answer) => {
       if (finished) return;
       finished = true;
       if (id) invoke("ssh_disconnect", { id }).catch(() => undefined);
       done(answer);
     };
     const ack = (sequence) => {
       if (id === undefined) return waiting.push(sequence);
       acked = performance.now();
       invoke("ssh_ack", { id, sequence }).catch(() => undefined);
     };
     const mark = window.__kestrovanStream?.mark;
     const channel = new Channel((event) => {
       if (event.type === "data") {
         mark?.("page_handler");
         const now = performance.now();
         if (start !== undefined && acked !== undefined) gapMs += now - acked;
         ack(event.sequence);
         const counted = count(event.data);
         // Done with the bytes, as a terminal tab is once it has drawn them.
         releaseOutput?.(event.data);
         if (counted < 0) return;
         if (start === undefined) start = now;
         else chunks += 1;
         if (counted >= total) finish({ ms: performance.now() - start, chunks, gapMs });
       } else if (event.type === "host_key") {
         const trust = () => id ? invoke("ssh_trust", { id, decision: "trust" }).catch(() => undefined) : setTimeout(trust, 10);
         trust();
       } else if (event.type === "connected") {
         const typed = [...new TextEncoder().encode(command + "\\n")];
         const send = () => id ? invoke("ssh_input", { id, data: typed }).catch((error) => finish({ error: String(error) })) : setTimeout(send, 10);
         send();
       } else if (event.type === "closed" || event.type === "error") finish({ error: JSON.stringify(event) });
     });
     invoke("ssh_connect", { request, onEvent: channel }).then(
       (sessionId) => {
         id = sessionId;
         for (const sequence of waiting.splice(0)) ack(sequence);
       },
       (error) => finish({ error: String(error) }));`,
    [request(port, { method: "password", password: PASSWORD }), rawCat(file), MARKER, total],
  );
  if (result.error) throw new Error(`acknowledging page: ${result.error}`);
  return result;
}

// The OpenSSH client on a pseudo-terminal (-tt) running the same command: milliseconds
// from the marker to the file's last byte on its standard output.
function opensshRound(port, key, file, total) {
  return new Promise((resolve, reject) => {
    const child = spawn(
      "ssh",
      ["-tt", "-i", key, "-p", String(port), "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
       "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", `${USER}@127.0.0.1`, rawCat(file)],
      { stdio: ["pipe", "pipe", "pipe"] },
    );
    const count = afterMarker(MARKER);
    let start;
    let finished = false;
    let errors = "";
    child.stderr.on("data", (data) => (errors += data));
    child.stdout.on("data", (data) => {
      const now = performance.now();
      const counted = count(data);
      if (counted < 0 || finished) return;
      start ??= now;
      if (counted < total) return;
      finished = true;
      child.kill("SIGTERM");
      resolve(performance.now() - start);
    });
    child.on("exit", () => {
      if (!finished) reject(new Error(`ssh -tt ended early: ${errors}`));
    });
  });
}

// The page round trip: a page that acknowledges every chunk at once against OpenSSH with
// -tt, rounds alternated so that both see the same machine.
async function acknowledgingThroughput(app, port, key, file, lines) {
  const total = lines * LINE;
  const mib = total / MIB;
  const page = [];
  const openssh = [];
  const trips = [];
  const sizes = [];
  for (let round = 0; round < ackRuns; round += 1) {
    const answer = await acknowledgingPageRound(app, port, file, total);
    page.push(mib / (answer.ms / 1000));
    trips.push(answer.gapMs / answer.chunks);
    sizes.push(total / (answer.chunks + 1) / 1024);
    openssh.push(mib / ((await opensshRound(port, key, file, total)) / 1000));
  }
  const list = (values) => values.map((value) => fixed(value)).join(", ");
  console.log(`== Page round trip: cat of ${fixed(mib, 0)} MiB in raw mode, ${ackRuns} rounds each, alternated (load average ${loadavg().map((load) => fixed(load)).join(" ")})`);
  console.log(`page acknowledging at once: median ${fixed(median(page))} MiB/s  (${list(page)})`);
  console.log(`OpenSSH ssh -tt:            median ${fixed(median(openssh))} MiB/s  (${list(openssh)})`);
  console.log(`ratio page / ssh -tt: ${fixed(median(page) / median(openssh), 2)}  (target >= 0.6)`);
  console.log(
    `chunks of ${fixed(median(sizes), 1)} KiB on average; acknowledgement sent to next chunk in page script: ` +
      `${fixed(median(trips), 3)} ms per chunk (median of the rounds' means; target <= 0.35 ms)`,
  );
}

// Where the server side notes, in epoch nanoseconds, when `yes` was interrupted.
function interruptStampFile() {
  const home = execFileSync("sh", ["-c", `getent passwd ${USER} | cut -d: -f6`], { encoding: "utf8" }).trim();
  return path.join(home, ".kv-interrupted");
}

async function interruptYes(app) {
  const figures = [];
  const backlog = [];
  const running = [];
  const toServer = [];
  const stamp = interruptStampFile();
  // `yes` under a shell that notes the moment the interrupt reached it (the shell waits
  // for `yes` to end, so the stamp follows its end by a process start) and then ends by
  // the same signal, so the prompt comes back as after a bare `yes`.
  const command = `sh -c 'trap "date +%s%N >${stamp}; trap - INT; kill -INT \\$\\$" INT; yes'`;
  for (let round = 0; round < interrupts; round += 1) {
    rmSync(stamp, { force: true });
    const started = Date.now();
    await typeInTerminal(app, `${command}${ENTER}`);
    await app.waitFor(`${pageHelpers} return lastRow(shownTerminal().querySelector(".xterm-rows")) === "y";`, [], 10000);
    await sleep(200 + (round % 3) * 100);
    await armStopwatch(app, "c", true, PROMPT, 1);
    running.push(Date.now() - started);
    await typeInTerminal(app, `${CONTROL}c${CONTROL}`);
    const { ms, bytes, startEpoch } = await readStopwatch(app, 600000);
    figures.push(ms);
    backlog.push(bytes);
    await waitForPrompt(app);
    toServer.push(Number(readFileSync(stamp, "utf8").trim()) / 1e6 - startEpoch);
  }
  // How fast the page draws what `yes` prints: the backlog divided by this is the least
  // time the prompt can take to appear.
  const mib = 8;
  const drawn = await catIntoFreshView(app, (mib * MIB) / 3, { slice: 16 * 1024, inFlight: 16 * 1024, yes: true });
  console.log(`== Ctrl-C during yes: keydown to prompt on screen, ${interrupts} rounds (load average ${fixed(loadavg()[0])})`);
  console.log(`median ${fixed(median(figures))} ms, p90 ${fixed(percentile(figures, 0.9))} ms  (target median <= 600 ms)`);
  console.log(`all: ${figures.map((ms) => fixed(ms, 0)).join(" ")} ms`);
  console.log(
    `yes ran ${fixed(median(running) / 1000, 1)} s before the key (median); output drawn after the key: ` +
      `median ${fixed(median(backlog) / MIB, 1)} MiB, max ${fixed(Math.max(...backlog) / MIB, 1)} MiB`,
  );
  console.log(
    `keydown to \`yes\` interrupted on the server: median ${fixed(median(toServer))} ms, max ${fixed(Math.max(...toServer))} ms; ` +
      `from there to the prompt on screen: median ${fixed(median(figures.map((ms, index) => ms - toServer[index])))} ms`,
  );
  console.log(`"y" lines into a fresh view, one 16 KiB write at a time: ${fixed(mib / (drawn.ms / 1000), 2)} MiB/s`);
}

async function main() {
  const skip = missing();
  if (skip) {
    console.log(`terminal benchmarks skipped: ${skip}`);
    return;
  }
  const folder = mkdtempSync(path.join(tmpdir(), "kestrovan-bench-"));
  let sshd;
  let app;
  try {
    const key = path.join(folder, "client_ed25519");
    execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-C", "bench", "-f", key]);
    sshd = await startSshd(folder, readFileSync(`${key}.pub`, "utf8"));
    const lines = Math.round((sizeMiB * MIB) / LINE);
    const file = path.join(folder, "lines.txt");
    writeFileSync(file, patternBytes(lines, LINE, false));
    chmodSync(file, 0o644);
    app = await Kestrovan.start();
    // Page-side waits below run for as long as a large cat takes.
    await app.session.command("POST", "/timeouts", { script: 900000 });
    await openTerminal(app, sshd.port);
    if (only.has("ack")) await acknowledgingThroughput(app, sshd.port, key, file, lines);
    // With KESTROVAN_HOP_TRACE set, the application and its web processes traced the rounds.
    if (only.has("ack") && process.env.KESTROVAN_HOP_TRACE) printHops(process.env.KESTROVAN_HOP_TRACE);
    await installProbe(app);
    if (only.has("draw")) await throughput(app, file, lines);
    if (only.has("interrupt")) await interruptYes(app);
  } finally {
    await app?.stop();
    sshd?.daemon.kill("SIGTERM");
    rmSync(folder, { recursive: true, force: true });
  }
}

await main();
