// Agent input that the bridge accepted reaches the shell. The application starts with
// the agent integration already on in the agent's config.toml, a skill file of the user's
// own in the way and the vault behind a master password, which is then unlocked, as a
// returning user starts it. A session to the test sshd is opened and acknowledged from the
// page, shared in control mode, and the MCP reference SDK's client lists it, reads it and
// types a command, round after round (every other round through a tool server started for
// that round and closed right after it typed). Input queued while the session is busy still goes
// after a status refresh, and a pause made meanwhile drops it with the journal saying so; so
// does a connection that ends before the session took it. A page that stops answering takes
// no agent input, and the pause-all key then works from the window without it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { Kestrovan, binary, descendants, mainWindow, until, xdotool } from "./lib/harness.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { PASSWORD, request, skipReason } from "./lib/sshd.mjs";

const require = createRequire(path.resolve("web/package.json"));
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");

const MASTER = "agent input master password";
const ROUNDS = Number(process.env.KESTROVAN_AGENT_INPUT_ROUNDS ?? 4);

// A tool's JSON answer, or its error text.
async function call(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  const text = (result.content ?? []).map((part) => part.text ?? "").join("");
  return result.isError ? { error: text } : JSON.parse(text);
}

// Opens a session from the page as a terminal tab does: the host key is trusted, every
// output chunk acknowledged (unless the test holds the acknowledgements back) and kept.
// Resolves with the session id once the session is connected.
function openSession(app, name, connection) {
  return app.session.executeAsync(
    `const [name, request, done] = arguments;
     const { invoke, Channel } = window.__kestrovanAdapter;
     window.__agentSessions ??= {};
     const state = { id: null, output: "", closed: false, hold: false, held: [] };
     window.__agentSessions[name] = state;
     const decoder = new TextDecoder();
     let finished = false;
     const finish = (answer) => { if (!finished) { finished = true; done(answer); } };
     state.ack = (sequence) => invoke("ssh_ack", { id: state.id, sequence }).catch(() => undefined);
     state.release = () => {
       state.hold = false;
       for (const sequence of state.held.splice(0)) state.ack(sequence);
     };
     const held = [];
     let take = (event) => held.push(event);
     const answer = (event) => {
       if (event.type === "host_key") invoke("ssh_trust", { id: state.id, decision: "trust" }).catch(() => undefined);
       if (event.type === "connected") finish({ id: state.id });
       if (event.type === "data") {
         state.output += decoder.decode(new Uint8Array(event.data), { stream: true });
         if (state.hold) state.held.push(event.sequence);
         else state.ack(event.sequence);
       }
       if (event.type === "closed") {
         state.closed = true;
         finish({ error: "closed", output: state.output });
       }
     };
     const channel = new Channel((event) => take(event));
     invoke("ssh_connect", { request, onEvent: channel }).then(
       (id) => {
         state.id = id;
         take = answer;
         for (const event of held.splice(0)) answer(event);
       },
       (error) => finish({ error: String(error) }));
     setTimeout(() => finish({ error: "timeout" }), 25000);`,
    [name, connection],
  );
}

const sessionOutput = (app, name) => app.session.execute(`return window.__agentSessions[arguments[0]].output;`, [name]);

// The journal's actions of the share, oldest first.
async function journal(app, shareId) {
  const status = await app.invoke("codex_status");
  assert.equal(status.ok, true, status.error);
  const row = status.value.shares.find((share) => share.id === shareId);
  return row ? row.journal.map((entry) => entry.action) : null;
}

describe("agent input", { skip: skipReason() }, () => {
  let session;
  let app;
  let home;
  let agentHome;
  let client;
  let socket;
  const made = [];

  // The agent's tool server as the agent's configuration starts it, with the SDK's client.
  const startAgent = async () => {
    const agent = new Client({ name: "kestrovan-e2e", version: "1.0.0" });
    await agent.connect(new StdioClientTransport({ command: binary, args: ["--codex-mcp", socket, agentHome], stderr: "ignore" }));
    return agent;
  };

  before(async () => {
    session = await startServerSession("agent-input", { app: false });
    home = session.scratch("home");
    agentHome = session.scratch("codex");

    // A first run switches the integration on and protects the vault.
    const first = await Kestrovan.start({ home, env: { CODEX_HOME: agentHome } });
    try {
      const configured = await first.invoke("codex_configure", { enabled: true });
      assert.equal(configured.ok, true, configured.error);
      const protectedVault = await first.invoke("security_set_password", { current: "", password: MASTER });
      assert.equal(protectedVault.ok, true, protectedVault.error);
    } finally {
      await first.stop();
    }
    // The user's own skill file stands where ours would go.
    const skill = path.join(agentHome, "skills", "kestrovan-servers", "SKILL.md");
    mkdirSync(path.dirname(skill), { recursive: true });
    writeFileSync(skill, "---\nname: kestrovan-servers\ndescription: mine\n---\n\nMy own notes.\n");

    app = session.app = await Kestrovan.start({ home, env: { CODEX_HOME: agentHome } });
    const config = readFileSync(path.join(agentHome, "config.toml"), "utf8");
    socket = /"--codex-mcp", "([^"]+)"/.exec(config)?.[1];
    assert.ok(socket, config);
    client = await startAgent();

    // The agent asks before the user has unlocked; the user unlocks on the lock screen.
    const early = await call(client, "list_shared_tabs");
    assert.match(early.error ?? "", /locked/, JSON.stringify(early));
    await app.waitFor("const d = document.querySelector('.security-lock-screen'); return !!d && !d.hidden;");
    await app.session.execute(
      `document.getElementById("security-unlock-password").value = arguments[0];
       document.querySelector(".security-unlock-form").requestSubmit();`,
      [MASTER],
    );
    await app.waitFor("const d = document.querySelector('.security-lock-screen'); return !!d && d.hidden;", [], 30000);
  });

  after(async () => {
    await client?.close().catch(() => undefined);
    await session?.stop();
    for (const file of made) rmSync(file, { force: true });
  });

  // A new session to the sshd, shared in control mode; its share id.
  const shareSession = async (name, agent = client) => {
    const opened = await openSession(app, name, request(session.sshd.port, { method: "password", password: PASSWORD, codexTabId: name }));
    assert.equal(opened.error, undefined, JSON.stringify(opened));
    const shared = await app.invoke("codex_share", { id: opened.id, title: name, tabId: name, mode: "control", snapshot: "$ " });
    assert.equal(shared.ok, true, shared.error);
    const listed = await call(agent, "list_shared_tabs");
    const tab = listed.tabs.find((entry) => entry.title === name);
    assert.ok(tab, JSON.stringify(listed));
    return { id: opened.id, shareId: tab.share_id };
  };

  const fileName = (label) => {
    const file = path.join(tmpdir(), `kestrovan-agent-input-${process.pid}-${label}-${Date.now()}`);
    made.push(file);
    return file;
  };

  it("delivers every input it answered 'input-queued' to the shell, round after round", async () => {
    for (let round = 0; round < ROUNDS; round += 1) {
      const name = `round-${round}`;
      // Every other round, a tool server started for the round, as an agent that starts one
      // per task does: it fetches the live tool list and checks the application before the call.
      const agent = round % 2 === 1 ? await startAgent() : client;
      const { shareId } = await shareSession(name, agent);
      const screen = await call(agent, "read_terminal", { share_id: shareId });
      assert.equal(screen.error, undefined, screen.error);
      const file = fileName(name);
      const sent = await call(agent, "send_input", { share_id: shareId, text: `touch ${file}\r` });
      if (agent !== client) await agent.close();
      assert.equal(sent.state, "input-queued", JSON.stringify(sent));
      await until(
        () => existsSync(file),
        (present) => present,
        10000,
        `${file} made by the agent's input in ${name}`,
      ).catch(async (error) => {
        error.message += `; journal ${JSON.stringify(await journal(app, shareId))}; output ${JSON.stringify(await sessionOutput(app, name))}`;
        throw error;
      });
      assert.deepEqual((await journal(app, shareId)).slice(-2), ["read", "input"]);
    }
    // The state the rounds ran in: the integration on, the user's skill file in its way.
    const status = await app.invoke("codex_status");
    assert.equal(status.value.enabled, true);
    assert.equal(status.value.error, "codex-config-conflict");
  });

  // Holds the session's output back until `release`: the session then waits for the page and
  // takes no input meanwhile. Resolves once a chunk is held.
  const holdOutput = async (name, trigger) => {
    await app.session.execute(`window.__agentSessions[arguments[0]].hold = true;`, [name]);
    await trigger();
    await until(
      () => app.session.execute(`return window.__agentSessions[arguments[0]].held.length;`, [name]),
      (count) => count > 0,
      10000,
      "output held back",
    );
  };
  const release = (name) => app.session.execute(`window.__agentSessions[arguments[0]].release();`, [name]);
  const prompt = (name) =>
    until(() => sessionOutput(app, name), (text) => /[$#] $/.test(text), 10000, `the prompt of ${name}`);

  it("delivers input queued while the session was busy after a refresh, a re-share and a resume", async () => {
    const { id, shareId } = await shareSession("busy");
    await prompt("busy");
    await holdOutput("busy", () => call(client, "send_input", { share_id: shareId, text: "echo busy\r" }));
    const file = fileName("busy");
    const sent = await call(client, "send_input", { share_id: shareId, text: `touch ${file}\r` });
    assert.equal(sent.state, "input-queued", JSON.stringify(sent));
    // None of these changes anything for the agent's input.
    assert.equal((await app.invoke("codex_status")).ok, true);
    const shared = await app.invoke("codex_share", { id, title: "busy", tabId: "busy", mode: "control", snapshot: "$ " });
    assert.equal(shared.ok, true, shared.error);
    assert.equal((await app.invoke("codex_access", { shareId, action: "resume" })).ok, true);
    await release("busy");
    await until(() => existsSync(file), (present) => present, 10000, `${file} made by the queued input`);
  });

  // What the user does while agent input waits in the session, and what the journal then
  // ends with.
  const decisions = [
    { what: "pauses the share", says: ["input", "paused"], act: (shareId) => app.invoke("codex_access", { shareId, action: "pause" }) },
    {
      what: "types into the tab",
      says: ["input", "paused", "human"],
      act: (shareId, id) => app.invoke("ssh_input", { id, human: true, data: [32] }),
    },
    {
      what: "locks the vault",
      says: ["input", "paused"],
      act: () => app.invoke("security_lock"),
      after: () => app.invoke("security_unlock", { password: MASTER }),
    },
  ];

  for (const decision of decisions) {
    it(`drops input queued before the user ${decision.what}, and the journal says so`, async () => {
      const name = `decision-${decisions.indexOf(decision)}`;
      const { id, shareId } = await shareSession(name);
      await prompt(name);
      await holdOutput(name, () => call(client, "send_input", { share_id: shareId, text: "echo held\r" }));
      const dropped = fileName(`${name}-dropped`);
      const sent = await call(client, "send_input", { share_id: shareId, text: `touch ${dropped}\r` });
      assert.equal(sent.state, "input-queued", JSON.stringify(sent));
      const acted = await decision.act(shareId, id);
      assert.equal(acted.ok, true, acted.error);
      await release(name);
      if (decision.after) assert.equal((await decision.after()).ok, true);
      assert.deepEqual((await journal(app, shareId)).slice(-decision.says.length), decision.says);
      // After the resume, new input goes, and goes after the dropped one would have.
      assert.equal((await app.invoke("codex_access", { shareId, action: "resume" })).ok, true);
      const later = fileName(`${name}-later`);
      await call(client, "send_input", { share_id: shareId, text: `touch ${later}\r` });
      await until(() => existsSync(later), (present) => present, 10000, `${later} made after the resume`);
      assert.equal(existsSync(dropped), false, "input queued before the decision never ran");
    });
  }

  it("takes no input while the page leaves output unanswered, and the pause-all key works without the page", async () => {
    const { id, shareId } = await shareSession("stalled");
    await prompt("stalled");
    // Whether the share takes input, asked with a text it would refuse anyway.
    const takesInput = async () => (await call(client, "send_input", { share_id: shareId, text: "" })).error !== "codex-input-paused-or-readonly";
    assert.equal(await takesInput(), true);
    await holdOutput("stalled", () => app.invoke("ssh_input", { id, human: false, data: [...Buffer.from("echo held\r")] }));
    await until(takesInput, (takes) => !takes, 12000, "the share refusing input while its output waits");
    const file = fileName("stalled");
    assert.equal((await call(client, "send_input", { share_id: shareId, text: `touch ${file}\r` })).error, "codex-input-paused-or-readonly");
    assert.equal((await call(client, "run_command", { share_id: shareId, command: `touch ${file}` })).error, "codex-input-paused-or-readonly");

    // The web process stops: the page can take no key. The user presses the pause-all key.
    const pages = descendants(app.driver.pid).filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces");
      } catch {
        return false;
      }
    });
    assert.notEqual(pages.length, 0, "no web process found");
    const window = await mainWindow(app);
    for (const pid of pages) process.kill(pid, "SIGSTOP");
    try {
      xdotool(app, "windowfocus", "--sync", window);
      xdotool(app, "key", "--clearmodifiers", "ctrl+shift+Escape");
      await until(
        async () => (await call(client, "list_shared_tabs")).tabs.find((tab) => tab.share_id === shareId),
        (tab) => tab?.paused === true,
        10000,
        "the share paused by the key",
      );
    } finally {
      for (const pid of pages) process.kill(pid, "SIGCONT");
    }
    await release("stalled");
    assert.equal((await journal(app, shareId)).at(-1), "paused");
    assert.equal(existsSync(file), false, "refused input ran");
  });

  it("says so in the journal when the connection ends before queued input went, and the reconnected share types", async () => {
    const opened = await openSession(app, "lost", request(session.sshd.port, { method: "password", password: PASSWORD, codexTabId: "lost" }));
    assert.equal(opened.error, undefined, JSON.stringify(opened));
    await prompt("lost");
    // The server's process for this connection, the parent of its shell.
    assert.equal((await app.invoke("ssh_input", { id: opened.id, human: false, data: [...Buffer.from("echo server=$PPID\r")] })).ok, true);
    const server = /server=(\d+)/.exec(await until(() => sessionOutput(app, "lost"), (text) => /server=\d+/.test(text), 10000, "the server process"))[1];
    assert.equal((await app.invoke("codex_share", { id: opened.id, title: "lost", tabId: "lost", mode: "control", snapshot: "$ " })).ok, true);
    const shareId = (await call(client, "list_shared_tabs")).tabs.find((tab) => tab.title === "lost").share_id;
    await call(client, "read_terminal", { share_id: shareId });
    await holdOutput("lost", () => call(client, "send_input", { share_id: shareId, text: "echo busy\r" }));
    const lost = fileName("lost");
    const sent = await call(client, "send_input", { share_id: shareId, text: `touch ${lost}\r` });
    assert.equal(sent.state, "input-queued", JSON.stringify(sent));
    // The connection goes before the session took the input: the server's processes for it
    // end (its monitor too, unless that is the listening daemon), and the session, still
    // waiting for the page, sees the end once the page acknowledges.
    const monitor = execFileSync("ps", ["-o", "ppid=", "-p", server], { encoding: "utf8" }).trim();
    execFileSync("kill", ["-KILL", server, ...(monitor === String(session.sshd.daemon.pid) ? [] : [monitor])]);
    const gone = () => {
      try {
        process.kill(Number(server), 0);
        return false;
      } catch {
        return true;
      }
    };
    await until(gone, (ended) => ended, 5000, "the server's process for the connection gone");
    await release("lost");
    await until(() => journal(app, shareId), (actions) => actions?.at(-1) === "cancelled", 10000, "the journal noting the input that never went");
    assert.deepEqual((await journal(app, shareId)).slice(-3), ["read", "input", "cancelled"]);

    // The tab connects again; the share goes on there and takes new input.
    const again = await openSession(app, "lost-again", request(session.sshd.port, { method: "password", password: PASSWORD, codexTabId: "lost", previousSessionId: opened.id }));
    assert.equal(again.error, undefined, JSON.stringify(again));
    const later = fileName("lost-later");
    const resent = await call(client, "send_input", { share_id: shareId, text: `touch ${later}\r` });
    assert.equal(resent.state, "input-queued", JSON.stringify(resent));
    await until(() => existsSync(later), (present) => present, 10000, `${later} made on the reconnected session`);
    assert.equal(existsSync(lost), false, "the input queued before the connection ended never ran");
  });
});
