// Agents that poll "open_kestrovan" against the real application for minutes: first one
// agent calling one call at a time, then several agents at once, each through the MCP
// reference SDK's client over its own tool-server process. Meanwhile the test driver asks
// the window's page for an answer every 200 ms. Prints calls per second, call and page
// latencies and every stall (a call or a page answer slower than 2 s); asserts nothing.
//
//   KESTROVAN_BINARY=build/app/kestrovan node tests/e2e/bench/agent-calls.bench.mjs
//
// Options (environment): KESTROVAN_BENCH_SECONDS (whole run, default 180, split evenly
// between the two phases), KESTROVAN_BENCH_AGENTS (agents of the concurrent phase, default
// 6), KESTROVAN_BENCH_WM (0 runs without a window manager; default Openbox).
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { Kestrovan, binary } from "../lib/harness.mjs";

const require = createRequire(path.resolve("web/package.json"));
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");

const seconds = Number(process.env.KESTROVAN_BENCH_SECONDS ?? 180);
const agents = Number(process.env.KESTROVAN_BENCH_AGENTS ?? 6);
const windowManager = process.env.KESTROVAN_BENCH_WM !== "0";
const STALL_MS = 2000;
const CALL_TIMEOUT = 30000;

function percentile(values, fraction) {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(fraction * sorted.length))];
}

const ms = (value) => `${value.toFixed(1)} ms`;

async function connect(socket, home, index) {
  const client = new Client({ name: `kestrovan-bench-${index}`, version: "1.0.0" });
  await client.connect(new StdioClientTransport({ command: binary, args: ["--codex-mcp", socket, home], stderr: "ignore" }));
  return client;
}

// Calls "open_kestrovan" in a loop until `until`; the latency of each call and the errors.
async function poll(client, until) {
  const latencies = [];
  const errors = [];
  while (Date.now() < until) {
    const started = performance.now();
    try {
      const result = await client.callTool({ name: "open_kestrovan", arguments: {} }, undefined, { timeout: CALL_TIMEOUT });
      if (result.isError) errors.push(result.content?.[0]?.text ?? "error");
    } catch (error) {
      errors.push(String(error?.message ?? error));
    }
    latencies.push(performance.now() - started);
  }
  return { latencies, errors };
}

// Asks the page for an answer every 200 ms until `done()`; the latency of each answer.
async function probePage(app, done) {
  const latencies = [];
  while (!done()) {
    const started = performance.now();
    await app.invoke("security_status");
    latencies.push(performance.now() - started);
    await sleep(200);
  }
  return latencies;
}

async function phase(name, app, clients, duration) {
  const until = Date.now() + duration * 1000;
  let finished = false;
  const page = probePage(app, () => finished);
  const started = performance.now();
  const polled = await Promise.all(clients.map((client) => poll(client, until)));
  const elapsed = (performance.now() - started) / 1000;
  finished = true;
  const pageLatencies = await page;
  const latencies = polled.flatMap((entry) => entry.latencies);
  const errors = polled.flatMap((entry) => entry.errors);
  const stalls = latencies.filter((value) => value > STALL_MS).length;
  const pageStalls = pageLatencies.filter((value) => value > STALL_MS).length;
  console.log(`${name}: ${clients.length} agent(s), ${elapsed.toFixed(0)} s`);
  console.log(`  calls ${latencies.length}, ${(latencies.length / elapsed).toFixed(1)} calls/s, errors ${errors.length}`);
  console.log(
    `  call latency median ${ms(percentile(latencies, 0.5))}, p99 ${ms(percentile(latencies, 0.99))}, max ${ms(Math.max(0, ...latencies))}`,
  );
  console.log(
    `  page answers ${pageLatencies.length}, median ${ms(percentile(pageLatencies, 0.5))}, max ${ms(Math.max(0, ...pageLatencies))}`,
  );
  console.log(`  stalls over ${STALL_MS} ms: calls ${stalls}, page ${pageStalls}`);
  if (errors.length) console.log(`  first errors: ${[...new Set(errors)].slice(0, 3).join(" | ")}`);
}

async function main() {
  const app = await Kestrovan.start({ windowManager });
  const clients = [];
  try {
    const configured = await app.invoke("codex_configure", { enabled: true });
    if (!configured.ok) throw new Error(`codex_configure: ${configured.error}`);
    const config = readFileSync(path.join(app.home, ".codex", "config.toml"), "utf8");
    const socket = /"--codex-mcp", "([^"]+)"/.exec(config)?.[1];
    if (!socket) throw new Error("no tool-server entry in the agent's configuration");
    for (let index = 0; index < agents; index++) clients.push(await connect(socket, app.home, index));
    // Wait for the window's library, so that every call raises the window.
    for (let i = 0; i < 200; i++) {
      const result = await clients[0].callTool({ name: "open_kestrovan", arguments: {} });
      if (!result.isError && JSON.parse(result.content[0].text).library_ready) break;
      await sleep(50);
    }
    console.log(`window manager: ${windowManager ? "Openbox" : "none"}`);
    await phase("sequential", app, clients.slice(0, 1), seconds / 2);
    await phase("concurrent", app, clients, seconds / 2);
  } finally {
    await Promise.all(clients.map((client) => client.close().catch(() => undefined)));
    await app.stop();
  }
}

await main();
