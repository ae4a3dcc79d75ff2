// The agent bridge as an agent meets it: the user switches the integration on in the
// settings and shares a terminal tab from the tab menu; the MCP reference SDK's client
// starts the tool server the way the agent's config.toml names it, reads the shared
// terminal and types a command that runs on the test sshd. A "view" share refuses input
// and a revoked share is out of reach. The bridge socket's connection and line limits are
// checked against the running application.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { createConnection } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, describe, it } from "node:test";

import { chooseFromTabMenu, terminalText, visible } from "./lib/harness.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { skipReason } from "./lib/sshd.mjs";

const require = createRequire(path.resolve("web/package.json"));
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");

// The tool server's command line from our entry in the agent's config.toml.
function agentEntry(configPath) {
  const text = readFileSync(configPath, "utf8");
  const table = text.slice(text.indexOf("[mcp_servers.kestrovan]"));
  return {
    command: JSON.parse(/^command = (".*")$/m.exec(table)[1]),
    args: JSON.parse(/^args = (\[.*\])$/m.exec(table)[1]),
  };
}

// A tool's answer or its refusal text, however the bridge reports it.
async function callTool(client, name, args) {
  try {
    const result = await client.callTool({ name, arguments: args });
    const text = (result.content ?? []).map((part) => part.text ?? "").join("");
    return result.isError ? { error: text } : { result, text };
  } catch (error) {
    return { error: String(error.message ?? error) };
  }
}

const badgeState = (app) =>
  app.session.execute(`return document.querySelector("#terminal-tabs .tab-codex")?.dataset.state ?? null;`);

// Resolves, once the connection closes, with the bytes it received.
function untilClosed(socket) {
  return new Promise((resolve) => {
    let bytes = 0;
    socket.on("data", (chunk) => {
      bytes += chunk.length;
    });
    socket.on("close", () => resolve(bytes));
    socket.on("error", () => undefined);
  });
}

// A connection that says nothing, with a flag that tells whether it has been closed.
function connected(socketPath) {
  return new Promise((resolve, reject) => {
    const socket = createConnection(socketPath, () => resolve(socket));
    socket.closedFlag = false;
    socket.on("close", () => {
      socket.closedFlag = true;
    });
    socket.on("error", reject);
  });
}

// Runs the tool server with `input` on its standard input; its exit status and output.
function runToolServer(entry, input) {
  return new Promise((resolve, reject) => {
    const child = spawn(entry.command, entry.args, { stdio: ["pipe", "pipe", "ignore"] });
    let output = "";
    child.stdout.on("data", (chunk) => {
      output += chunk.toString();
    });
    child.on("error", reject);
    child.on("exit", (status) => resolve({ status, output }));
    child.stdin.on("error", () => undefined);
    child.stdin.end(input);
  });
}

function pingOfSize(size, id) {
  const head = `{"jsonrpc":"2.0","id":${id},"method":"ping","pad":"`;
  return `${head}${"x".repeat(size - head.length - 3)}"}\n`;
}

describe("agent bridge", { skip: skipReason() }, () => {
  let session;
  let app;
  let agentHome;
  let entry;
  let client;
  let made;

  before(async () => {
    session = await startServerSession("agent", {
      app: (made) => {
        agentHome = made.scratch("home");
        return { env: { CODEX_HOME: agentHome } };
      },
    });
    app = session.app;
  });

  after(async () => {
    await client?.close().catch(() => undefined);
    await session?.stop();
    if (made) rmSync(made, { recursive: true, force: true });
  });

  it("shares a tab from the tab menu and lets the SDK client read and type into it", async () => {
    await session.openTab();

    // Switch the integration on in the settings' Codex section.
    await app.session.execute(`window.dispatchEvent(new Event("kestrovan:codex-settings"));`);
    const connect = await app.waitFor(
      `${visible} const button = document.querySelector("#settings-codex .codex-connection");
       return visible(button) && !button.disabled ? button : null;`,
    );
    await app.session.click(connect);
    await app.waitFor(`return document.querySelector("#settings-codex .codex-connection").classList.contains("primary") === false;`);
    entry = agentEntry(path.join(agentHome, "config.toml"));
    assert.equal(entry.args[0], "--codex-mcp");

    // Share the terminal tab (the first) in control mode from its context menu.
    await app.session.click(await app.session.elementFrom(`return document.querySelector("#terminal-tabs .terminal-tab .tab-select");`));
    await chooseFromTabMenu(app, ["Codex", "Allow control"], 0);
    await app.waitFor(`return document.querySelector("#terminal-tabs .tab-codex")?.dataset.state === "control";`);

    client = new Client({ name: "kestrovan-e2e", version: "1.0.0" });
    await client.connect(new StdioClientTransport({ command: entry.command, args: entry.args, stderr: "ignore" }));
    const { tools } = await client.listTools();
    const names = tools.map((tool) => tool.name);
    for (const name of ["list_shared_tabs", "read_terminal", "send_input"]) assert.ok(names.includes(name), names.join());

    const listed = await callTool(client, "list_shared_tabs", {});
    assert.equal(listed.error, undefined, listed.error);
    const { latest_share_id: shareId, tabs: shared } = JSON.parse(listed.text);
    assert.equal(shared.length, 1, listed.text);
    assert.equal(shared[0].mode, "control");

    // The page publishes the terminal's text; the agent reads the shell's prompt.
    let read;
    for (let attempt = 0; attempt < 100; attempt += 1) {
      read = await callTool(client, "read_terminal", { share_id: shareId });
      if (read.text && /[$#]/.test(read.text)) break;
      await sleep(100);
    }
    assert.equal(read.error, undefined, read.error);
    assert.match(read.text, /[$#]/);

    // Made by the test user on the server, where it may write.
    made = path.join(tmpdir(), `kestrovan-made-by-agent-${process.pid}-${Date.now()}`);
    const sent = await callTool(client, "send_input", { share_id: shareId, text: `touch ${made}\r` });
    assert.equal(sent.error, undefined, sent.error);
    for (let attempt = 0; attempt < 100 && !existsSync(made); attempt += 1) await sleep(100);
    assert.ok(existsSync(made), "the command the agent typed ran on the server");
    await app.waitFor(`${terminalText} return terminalText().includes("kestrovan-made-by-agent");`);

    // The tab's prompt goes to the system clipboard and names the share.
    await chooseFromTabMenu(app, ["Codex", "Copy connection prompt"], 0);
    await app.waitFor(`return document.getElementById("tab-notification")?.textContent === "Connection prompt copied.";`);
    const pasted = await app.session.executeAsync(
      `const done = arguments[0]; navigator.clipboard.readText().then(done, (error) => done("unreadable: " + error));`,
    );
    assert.ok(pasted.includes(`share_id=${shareId}`), pasted);

    // "View only" keeps the share readable and refuses input.
    await chooseFromTabMenu(app, ["Codex", "Access mode", "View only"], 0);
    await app.waitFor(`return document.querySelector("#terminal-tabs .tab-codex")?.dataset.state === "view";`);
    const refused = await callTool(client, "send_input", { share_id: shareId, text: "echo no\r" });
    assert.match(refused.error ?? "", /codex-input-paused-or-readonly/);
    assert.equal((await callTool(client, "read_terminal", { share_id: shareId })).error, undefined);

    // Revoked, the tab is unshared: the agent can no longer reach it.
    await chooseFromTabMenu(app, ["Codex", "Revoke Codex access"], 0);
    await app.waitFor(`return document.querySelector("#terminal-tabs .tab-codex") === null;`);
    assert.equal(await badgeState(app), null);
    for (const [name, args] of [
      ["read_terminal", { share_id: shareId }],
      ["send_input", { share_id: shareId, text: "echo no\r" }],
    ]) {
      assert.match((await callTool(client, name, args)).error ?? "", /codex-session-closed/, name);
    }
    assert.doesNotMatch((await callTool(client, "list_shared_tabs", {})).text ?? "", new RegExp(shareId));
  });

  it("closes a ninth connection at once while eight are held", async () => {
    const socketPath = entry.args[1];
    // A connection of the earlier calls may still hold a place for a moment; then one of
    // the eight is the one turned away, and the arrangement is tried again.
    let outcome;
    for (let attempt = 0; attempt < 5; attempt += 1) {
      const held = [];
      try {
        for (let i = 0; i < 8; i += 1) held.push(await connected(socketPath));
        // A served connection waits for its line; the ninth is closed before any of the eight.
        const ninth = await connected(socketPath);
        const bytes = await untilClosed(ninth);
        outcome = { bytes, heldOpen: held.filter((socket) => !socket.closedFlag).length };
      } finally {
        for (const socket of held) socket.destroy();
      }
      if (outcome.heldOpen === 8) break;
      await sleep(500);
    }
    assert.deepEqual(outcome, { bytes: 0, heldOpen: 8 });
  });

  it("answers a line of 524288 bytes and ends on one of 524289 with status 0", async () => {
    const atLimit = pingOfSize(524288, 1);
    assert.equal(Buffer.byteLength(atLimit), 524288);
    const answered = await runToolServer(entry, atLimit + pingOfSize(524289, 2) + pingOfSize(100, 3));
    assert.equal(answered.status, 0);
    const replies = answered.output.trim().split("\n").map((line) => JSON.parse(line));
    assert.deepEqual(replies.map((reply) => reply.id), [1]);
  });
});
