// The agent's side of the end-to-end tests: the integration switched on with a change of
// the stored policy, and npm's MCP reference SDK client started on the tool server the
// way the agent's config.toml names it.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

import { binary } from "./harness.mjs";

const require = createRequire(path.resolve("web/package.json"));
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");

// Switches the integration on, stores the policy `change` makes of the current one, and
// resolves with a connected client.
export async function connectAgent(app, change) {
  const configured = await app.invoke("codex_configure", { enabled: true });
  assert.equal(configured.ok, true, configured.error);
  const policy = await app.invoke("codex_policy");
  assert.equal(policy.ok, true, policy.error);
  const value = change({ ...policy.value });
  delete value.approvedCommandIds;
  const stored = await app.invoke("codex_set_policy", { value });
  assert.equal(stored.ok, true, stored.error);

  const config = readFileSync(path.join(app.home, ".codex", "config.toml"), "utf8");
  const socket = /"--codex-mcp", "([^"]+)"/.exec(config)?.[1];
  assert.ok(socket, config);
  const client = new Client({ name: "kestrovan-e2e", version: "1.0.0" });
  await client.connect(new StdioClientTransport({ command: binary, args: ["--codex-mcp", socket, app.home] }));
  return client;
}

// The tool's JSON answer, or its error text.
export function toolAnswer(result) {
  const text = result.content?.[0]?.text ?? "";
  return result.isError ? { error: text } : JSON.parse(text);
}
