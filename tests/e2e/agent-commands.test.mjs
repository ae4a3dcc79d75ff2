// The agent saves commands through the real application, driven by npm's MCP reference SDK
// client over the tool-server process: a name is refused at once exactly when the window's
// command library could not hold it, and a run of requests in a row is carried out to the
// last one by the window.
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, describe, it } from "node:test";

import { connectAgent, toolAnswer } from "./lib/agent.mjs";
import { Kestrovan } from "./lib/harness.mjs";

describe("agent saving commands", () => {
  let app;
  let client;

  const call = async (name, args = {}) => toolAnswer(await client.callTool({ name, arguments: args }));
  // Polls the operation until it has a result; the window needs no one to answer a save.
  const result = async (operationId) => {
    for (let i = 0; i < 300; i++) {
      const polled = await call("get_operation", { operation_id: operationId });
      if (polled.status === "complete") return polled.result;
      if (polled.error) return polled;
      await sleep(50);
    }
    throw new Error(`operation ${operationId} never finished`);
  };
  const storedNames = () =>
    app.session.execute(`return JSON.parse(localStorage.getItem("kestrovan.commands.v1") ?? '{"commands":[]}').commands.map((c) => c.name);`);

  before(async () => {
    app = await Kestrovan.start();
    client = await connectAgent(app, (policy) => ({ ...policy, saveCommands: true }));
  });

  after(async () => {
    await client?.close();
    await app?.stop();
  });

  it("saves a name of 60 emoji into the library and refuses 61 at once", async () => {
    const fits = "\u{1F600}".repeat(60);
    const asked = await call("save_command", { name: fits, command: "uptime" });
    assert.equal(asked.status, "pending", JSON.stringify(asked));
    const saved = await result(asked.operation_id);
    assert.equal(saved.saved, true, JSON.stringify(saved));
    assert.ok((await storedNames()).includes(fits));

    const refused = await call("save_command", { name: `${fits}\u{1F600}`, command: "uptime" });
    assert.match(refused.error ?? "", /^codex-invalid-request/, JSON.stringify(refused));
  });

  it("carries out every one of twenty-four requests made in a row", async () => {
    const ids = [];
    for (let i = 0; i < 24; i++) {
      const asked = await call("save_command", { name: `run ${i}`, command: `echo ${i}` });
      assert.equal(asked.status, "pending", JSON.stringify(asked));
      ids.push(asked.operation_id);
    }
    for (const id of ids) assert.equal((await result(id)).saved, true, id);
    const names = await storedNames();
    for (let i = 0; i < 24; i++) assert.ok(names.includes(`run ${i}`), `run ${i}`);
  });
});
