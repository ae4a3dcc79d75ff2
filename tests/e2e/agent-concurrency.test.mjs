// Several agents at once against the real application under Openbox: each runs the MCP
// reference SDK's client over its own tool-server process, and all of them call
// "open_kestrovan" (which raises the window), "list_servers" and "list_shared_tabs"
// together, round after round. Every call must get its answer, and the window must still
// answer its page afterwards. Then the window closes while the agents go on calling: the
// application must end on its own with status 0.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { createRequire } from "node:module";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, describe, it } from "node:test";

import { buildCloseWindows, closeWindows, exitRecorder } from "./lib/closing.mjs";
import { Kestrovan, binary, findWindows } from "./lib/harness.mjs";

const require = createRequire(path.resolve("web/package.json"));
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");

const AGENTS = 6;
// Enough rounds for a raise from a bridge thread to meet the main loop's X event reading:
// that froze the application within 40 rounds in every run before windows were raised by
// the main loop; the rounds take a second or two.
const ROUNDS = 40;
// A call that takes this long has met a frozen application.
const CALL_TIMEOUT = 20000;

// The tool's JSON answer, or its error text.
async function call(client, name, args = {}) {
  try {
    const result = await client.callTool({ name, arguments: args }, undefined, { timeout: CALL_TIMEOUT });
    const text = result.content?.[0]?.text ?? "";
    return result.isError ? { error: text } : JSON.parse(text);
  } catch (error) {
    return { error: String(error?.message ?? error) };
  }
}

describe("several agents at once", () => {
  let app;
  let clients = [];
  let folder;
  let exit;
  let closeTool;

  before(async () => {
    folder = mkdtempSync(path.join(tmpdir(), "kestrovan-e2e-agents-"));
    closeTool = buildCloseWindows(folder);
    exit = exitRecorder(folder, binary);
    app = await Kestrovan.start({ windowManager: true, binary: exit.wrapper });
    const configured = await app.invoke("codex_configure", { enabled: true });
    assert.equal(configured.ok, true, configured.error);
    const config = readFileSync(path.join(app.home, ".codex", "config.toml"), "utf8");
    const socket = /"--codex-mcp", "([^"]+)"/.exec(config)?.[1];
    assert.ok(socket, config);
    clients = await Promise.all(
      Array.from({ length: AGENTS }, async (_, index) => {
        const client = new Client({ name: `kestrovan-e2e-${index}`, version: "1.0.0" });
        await client.connect(new StdioClientTransport({ command: binary, args: ["--codex-mcp", socket, app.home], stderr: "ignore" }));
        return client;
      }),
    );
  });

  after(async () => {
    await Promise.all(clients.map((client) => client.close().catch(() => undefined)));
    // A frozen application never answers the driver's goodbye: its display then goes, and
    // the application with it.
    const stopped = app?.stop().then(
      () => true,
      () => true,
    );
    if (!(await Promise.race([stopped, sleep(20000).then(() => false)]))) {
      app.xvfb?.process.kill("SIGKILL");
      app.driver?.kill("SIGKILL");
      await stopped;
    }
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  it("answers every call of every agent and the window still answers its page", async () => {
    // The window publishes its library once the integration is on; from then on
    // "open_kestrovan" raises it.
    let opened;
    for (let i = 0; i < 200; i++) {
      opened = await call(clients[0], "open_kestrovan");
      if (opened.library_ready) break;
      await sleep(50);
    }
    assert.equal(opened.library_ready, true, JSON.stringify(opened));

    for (let round = 0; round < ROUNDS; round++) {
      const answers = await Promise.all(
        clients.flatMap((client) => [
          call(client, "open_kestrovan"),
          call(client, "list_servers"),
          call(client, "list_shared_tabs"),
        ]),
      );
      answers.forEach((answer, index) => {
        const tool = ["open_kestrovan", "list_servers", "list_shared_tabs"][index % 3];
        assert.equal(answer.error, undefined, `round ${round}, ${tool}: ${answer.error}`);
        if (tool === "open_kestrovan") assert.equal(answer.opened, true);
        if (tool === "list_servers") assert.deepEqual(answer.servers, []);
        if (tool === "list_shared_tabs") assert.deepEqual(answer.tabs, []);
      });
    }

    const status = await app.invoke("security_status");
    assert.equal(status.ok, true, status.error);
    assert.equal(status.value.locked, false);
    const title = await app.session.execute("return document.title;");
    assert.equal(typeof title, "string");
    const codex = await app.invoke("codex_status");
    assert.equal(codex.ok, true, codex.error);
    assert.equal(codex.value.error, null);
  });

  it("ends with status 0 when its window closes while the agents are calling", async () => {
    let calling = true;
    let answered = 0;
    let status = null;
    // A tool that never starts the application again once it has gone.
    const polling = clients.map(async (client) => {
      while (calling) {
        await call(client, "get_operation", { operation_id: "none" });
        answered += 1;
      }
    });
    try {
      while (answered < AGENTS * 3) await sleep(10);
      // Under Openbox the window's frame is the root's child: ask the window itself.
      const ids = findWindows(app, "--name", "^Kestrovan$");
      assert.ok(closeWindows(app, closeTool, ids) >= 1, "no window was asked to close");
      status = await exit.ended();
    } finally {
      calling = false;
      await Promise.all(polling);
    }
    assert.ok(status !== null, "the application was still running 20 s after its window closed");
    assert.equal(status, "0");
  });
});
