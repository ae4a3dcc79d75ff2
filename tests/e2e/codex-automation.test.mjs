// The agent connects a saved server through the real application, driven by npm's MCP
// reference SDK client over the tool-server process: the window asks, "Only this time"
// opens and shares one tab connected to the test sshd, the same request asks again, and
// Escape answers the agent with a denial.
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, describe, it } from "node:test";

import { connectAgent, toolAnswer } from "./lib/agent.mjs";
import { visible } from "./lib/harness.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { PASSWORD, USER, skipReason } from "./lib/sshd.mjs";

const SERVER_ID = "4f1c2d3e-0000-4000-8000-000000000001";
const ESCAPE = "\uE00C";

describe("agent automation", { skip: skipReason() }, () => {
  let session;
  let app;
  let client;

  const call = async (name, args = {}) => toolAnswer(await client.callTool({ name, arguments: args }));
  const consentShown = () =>
    app.waitFor(`${visible} return [...document.querySelectorAll("dialog[aria-labelledby^='codex-consent-']")].some(visible);`, [], 15000);
  // Polls the operation until it has a result.
  const result = async (operationId) => {
    for (let i = 0; i < 600; i++) {
      const polled = await call("get_operation", { operation_id: operationId });
      if (polled.status === "complete") return polled.result;
      if (polled.error) return polled;
      if (i % 10 === 0) await answerPrompts();
      await sleep(50);
    }
    throw new Error("the operation never finished");
  };
  // The user's part of the connection: trusts the new host key and types the password.
  const answerPrompts = async () => {
    await app.session.execute(
      `${visible} const [password] = arguments;
       const box = [...document.querySelectorAll(".session-verification")].find(visible);
       const trust = box && box.querySelector(".session-verification-actions .primary");
       if (trust) trust.click();
       const form = [...document.querySelectorAll(".session-login")].find(visible);
       const secret = form && [...form.querySelectorAll("input[type=password]")].find(visible);
       if (secret && secret.value === "") {
         secret.value = password;
         secret.dispatchEvent(new Event("input", { bubbles: true }));
         form.querySelector("button[type=submit]").click();
       }`,
      [PASSWORD],
    );
  };

  before(async () => {
    session = await startServerSession("agent");
    app = session.app;
    await app.session.execute(
      `localStorage.setItem("kestrovan.servers.v1", JSON.stringify(arguments[0]));
       window.dispatchEvent(new Event("kestrovan:servers-changed"));`,
      [
        {
          version: 1,
          folders: [],
          servers: [
            {
              id: SERVER_ID,
              name: "Test sshd",
              host: "127.0.0.1",
              port: session.sshd.port,
              username: USER,
              authentication: "password",
              keyPath: "",
              description: "",
              folderId: null,
            },
          ],
        },
      ],
    );
    client = await connectAgent(app, (policy) => ({ ...policy, serverVisibility: { [SERVER_ID]: true } }));
  });

  after(async () => {
    await client?.close();
    await session?.stop();
  });

  it("asks in the window, connects one tab for 'Only this time', asks again, and Escape denies", async () => {
    const listed = await call("list_servers");
    assert.deepEqual(
      listed.servers.map((server) => server.id),
      [SERVER_ID],
    );
    assert.equal(listed.servers[0].requires_approval, true);

    const asked = await call("connect_server", { server_id: SERVER_ID });
    assert.equal(asked.status, "pending", JSON.stringify(asked));
    await consentShown();
    const waiting = await call("get_operation", { operation_id: asked.operation_id });
    assert.equal(waiting.progress, "waiting_approval");
    await app.session.click(
      await app.session.elementFrom(
        `${visible} return [...document.querySelectorAll("dialog[aria-labelledby^='codex-consent-']")].find(visible)
           .querySelector("button[data-answer=once]");`,
      ),
    );
    const connected = await result(asked.operation_id);
    assert.equal(connected.mode, "control", JSON.stringify(connected));
    assert.equal(connected.server_id, SERVER_ID);
    const tabs = await call("list_shared_tabs");
    const tab = tabs.tabs.find((entry) => entry.share_id === connected.share_id);
    // The share stands for the connected tab; the page's tab id and snapshot went with it.
    assert.ok(tab, JSON.stringify(tabs));
    assert.equal(tab.connected, true);
    assert.equal(tab.mode, "control");
    const screen = await call("read_terminal", { share_id: connected.share_id });
    assert.equal(typeof screen.terminal, "string", JSON.stringify(screen));
    assert.ok(screen.revision >= 1, JSON.stringify(screen));
    const status = await app.invoke("codex_status");
    const row = status.value.shares.find((entry) => entry.id === connected.share_id);
    assert.ok(row, JSON.stringify(status));
    const tabIds = await app.session.execute("return [...document.querySelectorAll('[data-tab-id]')].map((el) => el.dataset.tabId);");
    assert.ok(tabIds.includes(row.tabId), JSON.stringify({ row, tabIds }));

    // "Only this time" is not remembered: the same request asks again; Escape denies it.
    const again = await call("connect_server", { server_id: SERVER_ID });
    assert.equal(again.status, "pending", JSON.stringify(again));
    await consentShown();
    const dialog = await app.session.elementFrom(
      `${visible} return [...document.querySelectorAll("dialog[aria-labelledby^='codex-consent-']")].find(visible);`,
    );
    await app.session.sendKeys(dialog, ESCAPE);
    assert.deepEqual(await result(again.operation_id), { error: "codex-user-denied" });
  });
});
