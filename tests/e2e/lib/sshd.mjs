// OpenSSH sshd on loopback for end-to-end tests: its own host key, configuration and
// authorized keys in a scratch folder, and a test user with a password.
import { execFileSync, spawn } from "node:child_process";
import { accessSync, chmodSync, constants, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createConnection, createServer } from "node:net";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

const SSHD = "/usr/sbin/sshd";
export const USER = "kestrovan-test";
export const PASSWORD = "Kv-test-password-7";

export function skipReason() {
  if (process.getuid?.() !== 0) return "the sshd fixture needs root (it creates a test user)";
  try {
    accessSync(SSHD, constants.X_OK);
  } catch {
    return "OpenSSH sshd is not installed";
  }
  return undefined;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

function accepts(port, host) {
  return new Promise((resolve) => {
    const socket = createConnection({ host, port });
    socket.on("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });
}

function ensureTestUser() {
  try {
    execFileSync("id", [USER], { stdio: "ignore" });
  } catch {
    try {
      execFileSync("useradd", ["-m", "-s", "/bin/sh", USER], { stdio: "ignore" });
    } catch (error) {
      if (error.status !== 9) throw error; // 9: made meanwhile by another test
    }
  }
  execFileSync("chpasswd", { input: `${USER}:${PASSWORD}\n` });
}

// sshd with its own host key, configuration and authorized keys in a scratch folder; on
// loopback, or with `where` in the network namespace `where.namespace` on `where.addresses`
// (the first one reachable from here, to see it listen); `extraLines` go at the end of its
// configuration.
export async function startSshd(folder, authorizedKey, where = { addresses: ["127.0.0.1"] }, extraLines = []) {
  ensureTestUser();
  mkdirSync("/run/sshd", { recursive: true });
  chmodSync(folder, 0o755);
  execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-C", "host", "-f", path.join(folder, "host_ed25519")]);
  writeFileSync(path.join(folder, "authorized_keys"), authorizedKey);
  chmodSync(path.join(folder, "authorized_keys"), 0o644);
  const port = await freePort();
  const config = path.join(folder, "sshd_config");
  writeFileSync(
    config,
    [
      `Port ${port}`,
      ...where.addresses.map((address) => `ListenAddress ${address}`),
      `HostKey ${path.join(folder, "host_ed25519")}`,
      "PidFile none",
      `AuthorizedKeysFile ${path.join(folder, "authorized_keys")}`,
      "StrictModes no",
      "UsePAM no",
      "PasswordAuthentication yes",
      "KbdInteractiveAuthentication no",
      "PubkeyAuthentication yes",
      "PermitRootLogin no",
      `AllowUsers ${USER}`,
      "UseDNS no",
      ...extraLines,
      "",
    ].join("\n"),
  );
  const command = [SSHD, "-D", "-f", config, "-E", path.join(folder, "sshd.log")];
  if (where.namespace) command.unshift("ip", "netns", "exec", where.namespace);
  const daemon = spawn(command[0], command.slice(1), { stdio: "ignore" });
  for (let i = 0; i < 500; i++) {
    if (await accepts(port, where.addresses[0])) return { daemon, port };
    if (daemon.exitCode !== null) break;
    await sleep(10);
  }
  daemon.kill("SIGKILL");
  throw new Error(`sshd did not start: ${readFileSync(path.join(folder, "sshd.log"), "utf8")}`);
}

// A connection request for the test user on this sshd, with `fields` on top.
export function request(port, fields) {
  return {
    codexTabId: "e2e-tab",
    codexTitle: "e2e",
    reconnecting: false,
    host: "127.0.0.1",
    port,
    username: USER,
    password: "",
    passphrase: "",
    keyPath: "",
    sudoPassword: "",
    sudoUseLoginPassword: false,
    workingDirectory: "",
    startupCommand: "",
    elevateToRoot: false,
    cols: 80,
    rows: 24,
    ...fields,
  };
}


// Opens a session from the page with `request` and waits until it is connected or ends;
// answers {ok, events} or {ok: false, error, events}. A new host key is trusted.
export function connectFromPage(app, request) {
  return app.session.executeAsync(
    `const [request, done] = arguments;
     const { invoke, Channel } = window.__kestrovanAdapter;
     const events = [];
     let id;
     let finished = false;
     const finish = (answer) => { if (!finished) { finished = true; done(answer); } };
     // Events wait for the session's id, which may come after the first of them.
     const held = [];
     let take = (event) => held.push(event);
     const answer = (event) => {
       events.push(event);
       if (event.type === "host_key") invoke("ssh_trust", { id, decision: "trust" }).catch(() => undefined);
       if (event.type === "connected") {
         invoke("ssh_disconnect", { id }).catch(() => undefined);
         finish({ ok: true, events });
       }
       if (event.type === "closed") finish({ ok: false, events });
     };
     const channel = new Channel((event) => take(event));
     invoke("ssh_connect", { request, onEvent: channel }).then(
       (sessionId) => {
         id = sessionId;
         take = answer;
         for (const event of held.splice(0)) answer(event);
       },
       (error) => finish({ ok: false, error: String(error), events }));
     setTimeout(() => finish({ ok: false, error: "timeout", events }), 20000);`,
    [request],
  );
}

// The sshd processes below `pid`, parents first: one tree per connection.
export function sshdProcesses(pid) {
  let children = [];
  try {
    children = execFileSync("pgrep", ["-P", String(pid)], { encoding: "utf8" }).split("\n").filter(Boolean).map(Number);
  } catch {
    return [];
  }
  return children.flatMap((child) => {
    const name = readFileSync(`/proc/${child}/comm`, "utf8").trim();
    return name.startsWith("sshd") ? [child, ...sshdProcesses(child)] : [];
  });
}
