// Bad lines on the bridge socket, sent to the running application while a live SSH session is
// open: tool calls without object params, nesting 100,000 deep in the id and in a tool's
// argument, a NUL byte followed by garbage, and ids whose numbers a reader would round. Each
// gets the protocol's answer; afterwards the page still answers, the security state has no
// error, the vault-guarded commands work, the session still runs commands and a good tool call
// is answered. The tool-server relay gets the same lines and keeps going.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { createConnection } from "node:net";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { binary, terminalText, typeInTerminal } from "./lib/harness.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { skipReason } from "./lib/sshd.mjs";

// Sends `bytes` on a new connection and resolves with everything read until it closes.
function exchange(socketPath, bytes) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    const socket = createConnection(socketPath, () => socket.write(bytes));
    socket.on("data", (chunk) => chunks.push(chunk));
    socket.on("close", () => resolve(Buffer.concat(chunks).toString("utf8")));
    socket.on("error", reject);
  });
}

// Runs the tool server with `input` on its standard input; its exit status and output.
function runToolServer(socketPath, input) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, ["--codex-mcp", socketPath], { stdio: ["pipe", "pipe", "ignore"] });
    let output = "";
    child.stdout.on("data", (chunk) => {
      output += chunk.toString();
    });
    child.on("error", reject);
    child.on("exit", (status, signal) => resolve({ status, signal, output }));
    child.stdin.on("error", () => undefined);
    child.stdin.end(input);
  });
}

const deep = (levels) => "[".repeat(levels) + "]".repeat(levels);
const PARSE_ERROR = '{"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"}\n';
const INVALID =
  '{"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"codex-invalid-request","type":"text"}],"isError":true}}\n';
const LIST_TOOLS = '{"jsonrpc":"2.0","id":"good","method":"tools/call","params":{"name":"list_tools","arguments":{}}}\n';
const BIG_IDS = ["18446744073709551616", "1E+2", "-0"];

// Each bad line and the exact reply it gets.
const BAD_LINES = [
  ...["", ',"params":null', ',"params":[]', ',"params":"list_tools"', ',"params":7', ',"params":true'].map(
    (params) => [`tools/call with params ${params || "missing"}`, `{"jsonrpc":"2.0","id":1,"method":"tools/call"${params}}\n`, INVALID],
  ),
  ["an id nested 100,000 deep", `{"jsonrpc":"2.0","method":"ping","id":${deep(100000)}}\n`, PARSE_ERROR],
  [
    "a tool argument nested 100,000 deep",
    `{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"send_input","arguments":{"share_id":"s","text":${deep(100000)}}}}\n`,
    PARSE_ERROR,
  ],
  ["a NUL byte and garbage", '{"jsonrpc":"2.0","id":"n1","method":"ping"}\0garbage\n', PARSE_ERROR],
  ...BIG_IDS.map((id) => [`the id ${id}`, `{"jsonrpc":"2.0","id":${id},"method":"ping"}\n`, `{"id":${id},"jsonrpc":"2.0","result":{}}\n`]),
];

describe("bad lines on the bridge socket", { skip: skipReason() }, () => {
  let session;
  let app;
  let socketPath;

  before(async () => {
    session = await startServerSession("bridge-input");
    app = session.app;
    await session.openTab();
    const configured = await app.invoke("codex_configure", { enabled: true });
    assert.equal(configured.ok, true, configured.error);
    const config = readFileSync(path.join(app.home, ".codex", "config.toml"), "utf8");
    socketPath = /"--codex-mcp", "([^"]+)"/.exec(config)?.[1];
    assert.ok(socketPath, config);
  });

  after(() => session?.stop());

  // The page answers, the security state has no error and a vault-guarded command works.
  async function assertServing(after) {
    const status = await app.invoke("security_status");
    assert.equal(status.ok, true, `${after}: ${status.error}`);
    assert.equal(status.value.error, null, after);
    assert.equal(status.value.locked, false, after);
    const guarded = await app.invoke("codex_status");
    assert.equal(guarded.ok, true, `${after}: ${guarded.error}`);
  }

  it("answers each bad line with the protocol's reply and keeps the application whole", async () => {
    for (const [what, line, reply] of BAD_LINES) {
      assert.equal(await exchange(socketPath, line), reply, what);
      await assertServing(`after ${what}`);
    }

    const good = JSON.parse(await exchange(socketPath, LIST_TOOLS));
    assert.equal(good.id, "good");
    assert.equal(good.result.isError, false, good.result.content?.[0]?.text);
    assert.equal(JSON.parse(good.result.content[0].text).tools.length, 18);

    // The live session still runs what the user types.
    await typeInTerminal(app, "echo still-$((6*7))-here\n");
    await app.waitFor(`${terminalText} return terminalText().includes("still-42-here");`, [], 15000);
  });

  it("lets the tool-server relay skip the unreadable lines and answer the rest", async () => {
    const input =
      `{"jsonrpc":"2.0","method":"ping","id":${deep(100000)}}\n` +
      `{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"send_input","arguments":{"share_id":"s","text":${deep(100000)}}}}\n` +
      '{"jsonrpc":"2.0","id":"n1","method":"ping"}\0garbage\n' +
      BIG_IDS.map((id) => `{"jsonrpc":"2.0","id":${id},"method":"ping"}\n`).join("") +
      '{"jsonrpc":"2.0","id":4,"method":"tools/call","params":null}\n' +
      LIST_TOOLS;
    const ran = await runToolServer(socketPath, input);
    assert.deepEqual({ status: ran.status, signal: ran.signal }, { status: 0, signal: null });
    const lines = ran.output.split("\n").filter(Boolean);
    assert.deepEqual(lines.slice(0, 3), BIG_IDS.map((id) => `{"id":${id},"jsonrpc":"2.0","result":{}}`));
    assert.equal(lines[3], INVALID.trim().replace('"id":1', '"id":4'));
    assert.equal(JSON.parse(lines[4]).result.isError, false, lines[4]);
    assert.equal(lines.length, 5, ran.output);
    await assertServing("after the relay's lines");
  });
});
