// A tab the user hid from the agent stays hidden when its connection drops and the tab
// reconnects by itself: the user shares a terminal tab, hides it from the agent from the
// tab menu, the session's sshd process dies, the tab reconnects to the test sshd and the
// shell writes new output. The MCP reference SDK's client cannot read it, and the page
// cannot publish it under the epoch from before.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { binary, chooseFromTabMenu, terminalText, typeInTerminal, until, waitForPrompt } from "./lib/harness.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { skipReason, sshdProcesses } from "./lib/sshd.mjs";
import { ENTER } from "./lib/webdriver.mjs";

const require = createRequire(path.resolve("web/package.json"));
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");

// A tool's JSON answer, or its error text.
async function call(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  const text = (result.content ?? []).map((part) => part.text ?? "").join("");
  return result.isError ? { error: text } : JSON.parse(text);
}

describe("private tab across a reconnect", { skip: skipReason() }, () => {
  let session;
  let app;
  let client;

  before(async () => {
    session = await startServerSession("agent-privacy");
    app = session.app;
    const configured = await app.invoke("codex_configure", { enabled: true });
    assert.equal(configured.ok, true, configured.error);
    const config = readFileSync(path.join(app.home, ".codex", "config.toml"), "utf8");
    const socket = /"--codex-mcp", "([^"]+)"/.exec(config)?.[1];
    assert.ok(socket, config);
    client = new Client({ name: "kestrovan-e2e", version: "1.0.0" });
    await client.connect(new StdioClientTransport({ command: binary, args: ["--codex-mcp", socket, app.home], stderr: "ignore" }));
  });

  after(async () => {
    await client?.close().catch(() => undefined);
    await session?.stop();
  });

  const shareRow = async (shareId) => {
    const status = await app.invoke("codex_status");
    assert.equal(status.ok, true, status.error);
    return status.value.shares.find((share) => share.id === shareId);
  };

  it("keeps the share private, unreadable and its old epoch refused after the tab reconnects", async () => {
    // A saved server keeps its password, so that the tab can reconnect by itself.
    await session.openTab({ name: "private e2e" });
    await app.session.click(await app.session.elementFrom(`return document.querySelector("#terminal-tabs .terminal-tab .tab-select");`));
    await chooseFromTabMenu(app, ["Codex", "Allow control"], 0);
    await app.waitFor(`return document.querySelector("#terminal-tabs .tab-codex")?.dataset.state === "control";`);
    const shareId = (await call(client, "list_shared_tabs")).latest_share_id;
    assert.ok(shareId);
    await chooseFromTabMenu(app, ["Codex", "Hide terminal from Codex"], 0);
    await app.waitFor(`return document.querySelector("#terminal-tabs .tab-codex")?.dataset.state === "private";`);
    const hidden = await shareRow(shareId);
    assert.equal(hidden.private, true, JSON.stringify(hidden));
    const epoch = hidden.privacyEpoch;
    assert.ok(epoch > 0, JSON.stringify(hidden));

    // The connection's sshd processes die; the shell gets no chance to end the session.
    const killed = sshdProcesses(session.sshd.daemon.pid);
    assert.ok(killed.length > 0, "the session has an sshd process");
    for (const pid of killed) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // gone already
      }
    }
    // The tab reconnects on its own into a new session that holds the same share.
    const carried = await until(
      () => shareRow(shareId),
      (row) => row && row.connected && row.sessionId !== hidden.sessionId,
      30000,
      "the share back on a new connected session",
    );
    await waitForPrompt(app);
    assert.equal(carried.private, true, JSON.stringify(carried));
    assert.equal(carried.privacyEpoch, epoch, JSON.stringify(carried));
    assert.deepEqual(carried.journal.slice(0, hidden.journal.length), hidden.journal, "the journal came along");

    // New output after the reconnect stays out of the agent's reach.
    await typeInTerminal(app, `echo "fresh-$((6*7))-output"${ENTER}`);
    await app.waitFor(`${terminalText} return terminalText().includes("fresh-42-output");`, [], 10000);
    for (let attempt = 0; attempt < 10; attempt += 1) {
      const read = await call(client, "read_terminal", { share_id: shareId });
      assert.match(read.error ?? "", /codex-private-output/, JSON.stringify(read));
    }
    const listed = await call(client, "list_shared_tabs");
    assert.equal(listed.tabs.find((tab) => tab.share_id === shareId)?.private, true, JSON.stringify(listed));
    for (const stale of [0, epoch]) {
      const published = await app.invoke("codex_publish", { id: carried.sessionId, epoch: stale, snapshot: "fresh-42-output" });
      assert.deepEqual(published, { ok: false, error: "codex-private-output" }, `epoch ${stale}`);
    }
  });
});
