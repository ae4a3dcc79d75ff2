// The agent CLI from npm against the real application: it reads the entry that switching the
// integration on writes, and `codex exec` driven by a scripted model on 127.0.0.1 lists the
// servers, reads and types into a shared tab (the command runs on the test sshd) and meets a
// refusal of the policy. With the application stopped the agent still gets every tool; with
// it closed, a call made under the agent's own thin environment starts it and is answered.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, describe, it } from "node:test";

import { Kestrovan, binary, chooseFromTabMenu, terminalText } from "./lib/harness.mjs";
import { callOutput, modelSettings, offeredNames, offeredTool, startScriptedModel } from "./lib/scripted-model.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { skipReason } from "./lib/sshd.mjs";

const codex = path.resolve("web/node_modules/.bin/codex");
const TOOLS = [
  "list_servers", "list_folders", "connect_server", "open_connection_form", "open_kestrovan", "list_shared_tabs",
  "read_terminal", "send_input", "run_command", "get_command_result", "get_operation", "share_all_connections",
  "list_commands", "read_command", "run_saved_command", "save_command", "update_command", "kestrovan",
];
const FALLBACK = "Kestrovan is unavailable or updating.";

// Runs the agent CLI with exactly `env`; its status and output.
function runCodex(args, env, cwd) {
  return new Promise((resolve, reject) => {
    const child = spawn(codex, args, { env, cwd, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (chunk) => {
      stdout += chunk;
    });
    child.stderr.on("data", (chunk) => {
      stderr += chunk;
    });
    const timer = setTimeout(() => child.kill("SIGKILL"), 180000);
    child.on("error", reject);
    child.on("exit", (status) => {
      clearTimeout(timer);
      resolve({ status, stdout, stderr });
    });
  });
}

// The processes of the application's executable whose environment has HOME=`home`.
function applications(home) {
  const program = realpathSync(binary);
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== program) continue;
      const environment = readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
      if (environment.includes(`HOME=${home}`)) found.push(Number(entry));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

async function gone(pid) {
  for (let i = 0; i < 200; i += 1) {
    try {
      process.kill(pid, 0);
    } catch {
      return;
    }
    await sleep(50);
  }
  throw new Error(`process ${pid} did not end`);
}

describe("the agent CLI with the application", { skip: skipReason() }, () => {
  let session;
  let home;
  let app;
  let model;
  let script = async () => ({ message: "nothing to do" });
  let desktop;
  let socketPath;
  const launched = [];

  const config = () => path.join(home, ".codex", "config.toml");
  const exec = (env, prompt) =>
    runCodex(["exec", "--skip-git-repo-check", "--color", "never", prompt], env, home);

  before(async () => {
    session = await startServerSession("codex", {
      app: async (made) => {
        home = made.scratch("home");
        model = await startScriptedModel((request) => script(request));
        mkdirSync(path.join(home, ".codex"), { recursive: true });
        writeFileSync(config(), modelSettings(model.port));
        // The data folder where the application finds it with nothing but HOME set, as it
        // does when the agent starts it.
        return { home, env: { XDG_DATA_HOME: path.join(home, ".local", "share") } };
      },
    });
    app = session.app;
    desktop = {
      HOME: home,
      PATH: process.env.PATH,
      LANG: "C.UTF-8",
      USER: "root",
      DISPLAY: app.xvfb.display,
      DBUS_SESSION_BUS_ADDRESS: app.dbus.address,
      XDG_RUNTIME_DIR: app.dbus.run,
    };
  });

  after(async () => {
    for (const pid of launched) {
      try {
        process.kill(pid, "SIGCONT");
        process.kill(pid, "SIGTERM");
        await gone(pid);
      } catch {
        // ended already
      }
    }
    await session?.stop();
    await model?.close();
  });

  it("reads the entry that switching the integration on writes", async () => {
    const configured = await app.invoke("codex_configure", { enabled: true });
    assert.equal(configured.ok, true, configured.error);
    const listed = await runCodex(["mcp", "list", "--json"], desktop, home);
    assert.equal(listed.status, 0, listed.stderr);
    const servers = JSON.parse(listed.stdout);
    const entry = servers.find((server) => server.name === "kestrovan");
    assert.ok(entry, listed.stdout);
    const got = await runCodex(["mcp", "get", "kestrovan", "--json"], desktop, home);
    assert.equal(got.status, 0, got.stderr);
    const server = JSON.parse(got.stdout);
    const transport = server.transport ?? server;
    assert.equal(transport.command, binary);
    assert.equal(transport.args[0], "--codex-mcp");
    socketPath = transport.args[1];
    // The socket is in the session's runtime folder, not in /tmp where anyone may squat.
    assert.ok(socketPath.startsWith(`${app.dbus.run}/kestrovan-mcp-`), socketPath);
    assert.equal(transport.args[2], path.join(home, ".codex"));
    const passed = (transport.env_vars ?? []).map((item) => (typeof item === "string" ? item : item.name));
    for (const name of ["DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE"]) {
      assert.ok(passed.includes(name), `${name} in ${got.stdout}`);
    }
    const text = await runCodex(["mcp", "get", "kestrovan"], desktop, home);
    assert.equal(text.status, 0, text.stderr);
    assert.match(text.stdout, /--codex-mcp/);

    // What `exec` needs to run tools that change something: the user's own line.
    writeFileSync(
      config(),
      readFileSync(config(), "utf8").replace("[mcp_servers.kestrovan]\n", '[mcp_servers.kestrovan]\ndefault_tools_approval_mode = "approve"\n'),
    );
  });

  it("lists servers, reads and types into a shared tab and meets a refusal through codex exec", async () => {
    await session.openTab();
    await app.session.click(await app.session.elementFrom(`return document.querySelector("#terminal-tabs .terminal-tab .tab-select");`));
    await chooseFromTabMenu(app, ["Codex", "Allow control"], 0);
    await app.waitFor(`return document.querySelector("#terminal-tabs .tab-codex")?.dataset.state === "control";`);

    const marker = `codex-typed-${process.pid}`;
    const outputs = {};
    let shareId;
    const steps = [
      () => ({ name: "list_servers", arguments: {} }),
      () => ({ name: "list_shared_tabs", arguments: {} }),
      () => ({ name: "read_terminal", arguments: { share_id: shareId } }),
      () => ({ name: "send_input", arguments: { share_id: shareId, text: `echo ${marker}-$((6*7))\r` } }),
      () => ({ name: "save_command", arguments: { name: "kept", command: "uptime" } }),
    ];
    let offered;
    let step = 0;
    script = async (request) => {
      step += 1;
      offered ??= offeredNames(request);
      const previous = steps[step - 2];
      if (previous) {
        outputs[previous().name] = callOutput(request, `call-${step - 1}`);
        if (step === 3) shareId = JSON.parse(outputs.list_shared_tabs).latest_share_id;
      }
      const next = steps[step - 1];
      if (!next) return { message: "done" };
      const call = next();
      const tool = offeredTool(request, call.name);
      if (!tool) return { message: `no ${call.name} among ${offeredNames(request).join(", ")}` };
      return { calls: [{ ...tool, callId: `call-${step}`, arguments: call.arguments }] };
    };
    const run = await exec(desktop, "Work on the shared tab.");
    assert.equal(run.status, 0, run.stderr);
    for (const name of TOOLS) assert.ok(offered.includes(`mcp__kestrovan/${name}`), `${name} offered: ${offered}`);

    assert.ok(Array.isArray(JSON.parse(outputs.list_servers).servers), outputs.list_servers);
    const tabs = JSON.parse(outputs.list_shared_tabs);
    assert.equal(tabs.tabs.length, 1, outputs.list_shared_tabs);
    assert.equal(tabs.tabs[0].mode, "control");
    assert.match(JSON.parse(outputs.read_terminal).terminal, /[$#]/, outputs.read_terminal);
    assert.doesNotMatch(outputs.send_input, /codex-|error|cancel/i, outputs.send_input);
    assert.equal(typeof JSON.parse(outputs.send_input), "object", outputs.send_input);
    assert.match(outputs.save_command, /codex-save-not-permitted/);
    // The shell on the server ran what the agent typed.
    await app.waitFor(`${terminalText} return terminalText().includes(arguments[0]);`, [`${marker}-42`]);
  });

  it("offers every tool at once while the application is stopped, at the agent's default start-up wait", async () => {
    const [pid] = execFileSync("pgrep", ["-P", String(app.driver.pid)], { encoding: "utf8" }).split("\n").filter(Boolean).map(Number);
    assert.ok(pid);
    let offered;
    let listed;
    script = async (request) => {
      offered ??= offeredNames(request);
      return { message: "seen" };
    };
    // The agent as users run it: no longer wait for tool servers than it does by default.
    const settings = readFileSync(config(), "utf8");
    assert.match(settings, /^mcp_optional_startup_grace_ms = /m);
    writeFileSync(config(), settings.replace(/^mcp_optional_startup_grace_ms = .*\n/m, ""));
    process.kill(pid, "SIGSTOP");
    try {
      const run = await exec(desktop, "Which tools are there?");
      assert.equal(run.status, 0, run.stderr);
      // The relay itself, as the agent starts it: a discovery request and the catalogue.
      listed = await new Promise((resolve, reject) => {
        const child = spawn(binary, ["--codex-mcp", socketPath, path.join(home, ".codex")], { stdio: ["pipe", "pipe", "ignore"] });
        let output = "";
        child.stdout.on("data", (chunk) => {
          output += chunk;
        });
        child.on("error", reject);
        child.on("exit", () => resolve(output));
        child.stdin.end(
          '{"jsonrpc":"2.0","id":0,"method":"server/discover","params":{}}\n' +
            '{"jsonrpc":"2.0","id":1,"method":"tools/list"}\n',
        );
      });
    } finally {
      process.kill(pid, "SIGCONT");
      writeFileSync(config(), settings);
    }
    for (const name of TOOLS) assert.ok(offered.includes(`mcp__kestrovan/${name}`), `${name} offered: ${offered}`);
    const [discover, tools] = listed.trim().split("\n").map((line) => JSON.parse(line));
    assert.deepEqual(discover.error, { code: -32601, message: "Method not found" });
    assert.equal(tools.result.tools.length, 18);
  });

  it("starts the closed application for a call made under the agent's thin environment", async () => {
    const [pid] = execFileSync("pgrep", ["-P", String(app.driver.pid)], { encoding: "utf8" }).split("\n").filter(Boolean).map(Number);
    await app.session.delete();
    app.session = null;
    await gone(pid);
    assert.deepEqual(applications(home), []);

    let answer;
    let step = 0;
    script = async (request) => {
      step += 1;
      if (step === 1) {
        const tool = offeredTool(request, "list_shared_tabs");
        return tool ? { calls: [{ ...tool, callId: "launch-1", arguments: {} }] } : { message: "no list_shared_tabs" };
      }
      answer = callOutput(request, "launch-1");
      return { message: "done" };
    };
    // What a terminal of the desktop gives the agent, without the runtime folder: the agent
    // hands the tool server HOME, LANG, PATH and USER and the names its entry lists.
    const { XDG_RUNTIME_DIR: _, ...thin } = desktop;
    const run = await exec(thin, "Which tabs are shared?");
    launched.push(...applications(home));
    assert.equal(run.status, 0, run.stderr);
    assert.ok(answer, run.stdout);
    assert.ok(!answer.includes(FALLBACK), answer);
    assert.deepEqual(JSON.parse(answer).tabs, [], answer);
    assert.equal(launched.length, 1, "one application started");
    // It listens where the entry says.
    const environment = readFileSync(`/proc/${launched[0]}/environ`, "utf8").split("\0");
    assert.ok(environment.includes(`DISPLAY=${app.xvfb.display}`), environment.join(" "));
    assert.ok(readFileSync("/proc/net/unix", "utf8").includes(socketPath));
  });
});

// The bridge folder's name in /tmp, where earlier versions put it: the data folder and the
// home hashed as the application hashes them (SipHash-1-3 with a zero key, which is what
// Python's hash of bytes is with PYTHONHASHSEED=0).
function tmpBridgeFolder(dataHome, home) {
  const bytes = (text) => {
    const raw = Buffer.from(text);
    const pieces = [];
    let counter = 0n;
    let afterSeparator = false;
    for (let start = 0; start <= raw.length; ) {
      let end = raw.indexOf(0x2f, start);
      if (end < 0) end = raw.length;
      const piece = raw.subarray(start, end);
      if (!(piece.length === 0 || (piece.toString() === "." && afterSeparator))) {
        pieces.push(piece);
        const sum = (counter + BigInt(piece.length)) & 0xffffffffffffffffn;
        counter = ((sum >> 2n) | (sum << 62n)) & 0xffffffffffffffffn;
      }
      afterSeparator = end < raw.length;
      start = end + 1;
    }
    const tail = Buffer.alloc(8);
    tail.writeBigUInt64LE(counter);
    return Buffer.concat([...pieces, tail]);
  };
  const input = Buffer.concat([bytes(path.join(dataHome, "com.orlenz.kestrovan.prototype")), bytes(home)]).toString("hex");
  const hash = execFileSync("python3", ["-c", "import sys; print(hash(bytes.fromhex(sys.argv[1])) % 2**64)", input], {
    env: { ...process.env, PYTHONHASHSEED: "0" },
    encoding: "utf8",
  });
  return `/tmp/kestrovan-mcp-${BigInt(hash.trim()).toString(16)}`;
}

describe("another local user's folder in /tmp", { skip: skipReason() }, () => {
  const squatter = `kvsquat${process.pid % 100000}`;
  let home;
  let squatted;
  let app;

  before(async () => {
    execFileSync("useradd", ["-M", "-s", "/usr/sbin/nologin", squatter]);
    home = mkdtempSync(path.join(tmpdir(), "kestrovan-e2e-squat-"));
    squatted = tmpBridgeFolder(path.join(home, "data"), home);
    rmSync(squatted, { recursive: true, force: true });
    execFileSync("runuser", ["-u", squatter, "--", "mkdir", "-m", "0700", squatted]);
    app = await Kestrovan.start({ home });
  });

  after(async () => {
    await app?.stop();
    if (squatted) rmSync(squatted, { recursive: true, force: true });
    try {
      execFileSync("userdel", [squatter]);
    } catch {
      // never made
    }
    if (home) rmSync(home, { recursive: true, force: true });
  });

  it("changes nothing: the bridge works from the runtime folder", async () => {
    const status = await app.invoke("codex_status");
    assert.equal(status.ok, true, status.error);
    assert.equal(status.value.error, null, JSON.stringify(status.value));
    const configured = await app.invoke("codex_configure", { enabled: true });
    assert.equal(configured.ok, true, configured.error);
    const entry = readFileSync(path.join(home, ".codex", "config.toml"), "utf8");
    const socket = /"--codex-mcp", "([^"]+)"/.exec(entry)?.[1];
    assert.ok(socket?.startsWith(`${app.dbus.run}/kestrovan-mcp-`), entry);
    assert.equal(path.basename(path.dirname(socket)), path.basename(squatted), "the same name, elsewhere");
    // The other user's folder stays theirs and empty.
    assert.equal(execFileSync("stat", ["-c", "%U %a", squatted], { encoding: "utf8" }).trim(), `${squatter} 700`);
    assert.deepEqual(readdirSync(squatted), []);
  });
});
