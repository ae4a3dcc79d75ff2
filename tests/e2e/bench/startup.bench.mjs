// Starting: from the program's start to its first window shown and drawn on the X display
// (under Openbox), for the real application against a bare WebKitGTK window of the same
// size loading a page of the same byte size (tests/e2e/tools/bare-webview.c). Cold is the
// first start with a new, empty home folder; warm the second start with it. The kinds
// alternate round by round, so both see the same machine; prints medians, asserts nothing.
// The application shows its window once its page has started ("window_ready"), so its
// window drawn is its page ready for a key. A last traced pair says where the time goes.
//
//   KESTROVAN_BINARY=build/app/kestrovan node tests/e2e/bench/startup.bench.mjs
//
// Options (environment): KESTROVAN_BENCH_STARTUP_ROUNDS (rounds, default 5),
// KESTROVAN_BENCH_STARTUP_SETTLE (ms a started program runs on before it is closed,
// default 2000: the application's spare window and its writes after start-up are done).
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { median } from "./bench-support.mjs";
import { readTrace } from "./hop-trace.mjs";
import { startSessionBus, startWindowManager, startXvfb } from "../lib/harness.mjs";
import { installed } from "../lib/programs.mjs";

const binary = path.resolve(process.env.KESTROVAN_BINARY ?? "build/app/kestrovan");
const rounds = Number(process.env.KESTROVAN_BENCH_STARTUP_ROUNDS ?? 5);
const settle = Number(process.env.KESTROVAN_BENCH_STARTUP_SETTLE ?? 2000);
const WINDOW_NAME = "Kestrovan";
const BARE_NAME = "bare-webview";
const tool = (name) => new URL(`../tools/${name}.c`, import.meta.url).pathname;
const fixed = (value, digits = 0) => value.toFixed(digits);
const load = () => loadavg().map((value) => value.toFixed(1)).join(" ");

// The page the application loads at start: its index, the styles and scripts the index
// names and the modules those import statically (modules loaded later are not counted).
// Read from the front end's build.
function pageBytes() {
  const dist = path.resolve("web/dist");
  const index = readFileSync(path.join(dist, "index.html"), "utf8");
  const files = new Set();
  const add = (file) => {
    const full = path.join(dist, file);
    if (files.has(full) || !existsSync(full)) return;
    files.add(full);
    if (!file.endsWith(".js")) return;
    for (const [, name] of readFileSync(full, "utf8").matchAll(/(?:from|import)\s*["']\.\/([^"']+\.js)["']/g))
      add(path.join(path.dirname(file), name));
  };
  for (const [, file] of index.matchAll(/(?:src|href)="\/?([^"]+\.(?:js|css))"/g)) add(file);
  let bytes = Buffer.byteLength(index);
  for (const file of files) bytes += statSync(file).size;
  return bytes;
}

// A page of `bytes` bytes: a few lines of text, padded with script the engine must parse.
function barePage(file, bytes) {
  const head = "<!doctype html><html><head><meta charset=utf-8><title>bare</title></head><body>" +
    "<p style='font:14px sans-serif'>A bare page of the same size as the application's.</p><script>\nconst filler = [];\n";
  const tail = "document.body.dataset.lines = String(filler.length);\n</script></body></html>\n";
  const line = `filler.push("${"x".repeat(70)}");\n`;
  let body = "";
  while (Buffer.byteLength(head) + body.length + line.length + Buffer.byteLength(tail) <= bytes) body += line;
  body += "//" + "x".repeat(Math.max(0, bytes - Buffer.byteLength(head) - body.length - Buffer.byteLength(tail) - 3)) + "\n";
  writeFileSync(file, head + body + tail);
}

// Starts `command` through the first-drawn tool; resolves with its figures once it has
// been closed again after `settle` ms.
async function timeStart(tools, name, command, env) {
  const timer = spawn(tools.firstDrawn, [name, "60000", ...command], { env, stdio: ["pipe", "pipe", "inherit"] });
  let text = "";
  const figures = await new Promise((resolve, reject) => {
    timer.stdout.on("data", (chunk) => {
      text += chunk.toString();
      if (/^(size .*|timeout|exited)\n/m.test(text)) resolve(text);
    });
    timer.on("error", reject);
    timer.on("exit", () => resolve(text));
  });
  await sleep(settle);
  timer.stdin.end();
  await new Promise((resolve) => (timer.exitCode === null ? timer.on("exit", resolve) : resolve()));
  const field = (key) => figures.match(new RegExp(`^${key} (.*)$`, "m"))?.[1];
  if (!field("drawn")) throw new Error(`${command[0]} did not show a drawn window: ${figures.trim()}`);
  const [width, height] = field("size").split(" ").map(Number);
  return { started: BigInt(field("started")), shown: Number(field("shown")), drawn: Number(field("drawn")), width, height };
}

function environment(base, home, extra = {}) {
  return {
    ...base,
    HOME: home,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    ...extra,
  };
}

// The application's start-up steps in the trace, in the order they come.
const STEPS = [
  ["startup_main", "program loaded (libraries linked, static set-up run), main begins"],
  ["startup_context", "application context built"],
  ["startup_folders", "data folders checked and made private"],
  ["startup_toolkit", "toolkit started (display opened, theme read)"],
  ["startup_icon", "window icon decoded"],
  ["startup_web_context", "web context made"],
  ["startup_shell", "page-stream listener started, shell made"],
  ["window_built", "first window and its web view built, page load asked"],
  ["setup_security", "set-up: key store"],
  ["setup_updates", "set-up: updates"],
  ["setup_agent", "set-up: the agent's entry and socket"],
  ["startup_setup", "set-up done (key store, updates, agent entry, shell), main loop runs"],
  ["load_committed", "page's load committed (web process up)"],
  ["page_script", "page script runs"],
  ["page_steps_done", "page's start-up steps done"],
  ["page_ready", "page ready"],
  ["window_ready", "back end told the page is ready"],
  ["window_show", "window shown"],
  ["page_first_frame", "page's first frame after showing"],
];

function where(records, started) {
  const lines = [];
  let previous = 0;
  for (const [tag, what] of STEPS) {
    const record = records.find((entry) => entry.tag === tag && entry.ns >= started);
    if (!record) continue;
    const at = Number(record.ns - started) / 1e6;
    lines.push(`  ${fixed(at).padStart(6)} ms  (+${fixed(at - previous).padStart(4)})  ${what}`);
    previous = at;
  }
  return lines;
}

async function main() {
  for (const program of ["Xvfb", "openbox", "cc", "pkg-config", "dbus-daemon"]) {
    if (!installed(program)) {
      console.log(`start-up benchmark skipped: ${program} is not installed`);
      return;
    }
  }
  if (!existsSync(path.resolve("web/dist/index.html"))) {
    console.log("start-up benchmark skipped: no front end built in web/dist (its size is the bare page's)");
    return;
  }
  const folder = mkdtempSync(path.join(tmpdir(), "kestrovan-startup-"));
  const tools = { firstDrawn: path.join(folder, "first-drawn"), bare: path.join(folder, "bare-webview") };
  let xvfb;
  let manager;
  let bus;
  try {
    execFileSync("cc", ["-O1", "-o", tools.firstDrawn, tool("first-drawn"), "-lX11"]);
    const flags = execFileSync("pkg-config", ["--cflags", "--libs", "webkit2gtk-4.1"], { encoding: "utf8" }).trim().split(/\s+/);
    execFileSync("cc", ["-O1", "-o", tools.bare, tool("bare-webview"), ...flags]);
    const bytes = pageBytes();
    const page = path.join(folder, "bare.html");
    barePage(page, bytes);

    mkdirSync(path.join(folder, "bus"));
    bus = await startSessionBus(path.join(folder, "bus"), true);
    xvfb = await startXvfb();
    manager = await startWindowManager(xvfb.display);
    const base = {
      ...process.env,
      DISPLAY: xvfb.display,
      DBUS_SESSION_BUS_ADDRESS: bus.address,
      XDG_RUNTIME_DIR: bus.run,
    };
    delete base.KESTROVAN_AUTOMATION;
    delete base.KESTROVAN_HOP_TRACE;

    const figures = { app: { cold: [], warm: [] }, bare: { cold: [], warm: [] } };
    let size;
    const runs = {
      app: (home, extra) => timeStart(tools, WINDOW_NAME, [binary], environment(base, home, extra)),
      bare: (home) => timeStart(tools, BARE_NAME, [tools.bare, BARE_NAME, String(size.width), String(size.height), page], environment(base, home)),
    };
    const loadBefore = load();
    for (let round = 0; round < rounds; round += 1) {
      const homes = { app: mkdtempSync(path.join(folder, "app-")), bare: mkdtempSync(path.join(folder, "bare-")) };
      // The application first in the first round: its window's size is the bare one's.
      const order = round % 2 === 0 ? ["app", "bare"] : ["bare", "app"];
      for (const kind of ["cold", "warm"]) {
        for (const program of order) {
          const result = await runs[program](homes[program]);
          if (program === "app") size ??= result;
          figures[program][kind].push(result);
        }
      }
      for (const home of Object.values(homes)) rmSync(home, { recursive: true, force: true });
    }
    const loadAfter = load();

    const drawn = (list) => list.map((entry) => entry.drawn);
    console.log(
      `== Start-up to the first window drawn: ${rounds} rounds, alternated; window ${size.width}x${size.height}, ` +
        `page ${bytes} bytes (load average ${loadBefore} before, ${loadAfter} after)`,
    );
    for (const kind of ["cold", "warm"]) {
      const app = drawn(figures.app[kind]);
      const bare = drawn(figures.bare[kind]);
      console.log(
        `${kind}: application median ${fixed(median(app))} ms (${app.map((v) => fixed(v)).join(", ")}; shown at ` +
          `${fixed(median(figures.app[kind].map((entry) => entry.shown)))}), bare window ${fixed(median(bare))} ms ` +
          `(${bare.map((v) => fixed(v)).join(", ")}); ratio ${fixed(median(app) / median(bare), 2)} (target <= 1.1)`,
      );
    }

    // Where the application's time goes, from its own trace (a separate pair: the trace
    // costs a little).
    const home = mkdtempSync(path.join(folder, "traced-"));
    const trace = path.join(folder, "trace");
    for (const kind of ["cold", "warm"]) {
      const result = await runs.app(home, { KESTROVAN_HOP_TRACE: `${trace}-${kind}` });
      console.log(`where the time goes, ${kind} (traced; window drawn at ${fixed(result.drawn)} ms):`);
      for (const line of where(readTrace(`${trace}-${kind}`), result.started)) console.log(line);
    }
  } finally {
    manager?.kill("SIGTERM");
    xvfb?.process.kill("SIGTERM");
    bus?.keyring?.kill("SIGTERM");
    bus?.bus.kill("SIGTERM");
    await sleep(100);
    rmSync(folder, { recursive: true, force: true });
  }
}

await main();
