// Stored credentials and key authorizations in the real application: saved from the page,
// a key picked through the file dialog (answered by the test), and logins to a real
// OpenSSH sshd on loopback that take their secrets from the vault, not from the request.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { accessSync, chmodSync, constants, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createConnection, createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Kestrovan } from "./lib/harness.mjs";

const SSHD = "/usr/sbin/sshd";
const USER = "kestrovan-test";
const PASSWORD = "Kv-test-password-7";

function skipReason() {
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

function accepts(port) {
  return new Promise((resolve) => {
    const socket = createConnection({ host: "127.0.0.1", port });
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

// sshd with its own host key, configuration and authorized keys in a scratch folder.
async function startSshd(folder, authorizedKey) {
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
      "ListenAddress 127.0.0.1",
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
      "",
    ].join("\n"),
  );
  const daemon = spawn(SSHD, ["-D", "-f", config, "-E", path.join(folder, "sshd.log")], { stdio: "ignore" });
  for (let i = 0; i < 500; i++) {
    if (await accepts(port)) return { daemon, port };
    if (daemon.exitCode !== null) break;
    await sleep(10);
  }
  daemon.kill("SIGKILL");
  throw new Error(`sshd did not start: ${readFileSync(path.join(folder, "sshd.log"), "utf8")}`);
}

function request(port, fields) {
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

describe("stored credentials and key authorizations", { skip: skipReason() }, () => {
  let app;
  let sshd;
  let folder;
  let answerFile;
  const serverId = "5b1c6f0e-3c1e-4f4b-9a53-0d6c2a9b8e11";
  const authorizationId = "7d2f1a64-88b5-4c0e-b1a1-2f6f3e0c9d42";
  let reference;

  // Opens a session from the page and waits until it is connected or ends; answers
  // {ok, events} or {ok: false, error}. A new host key is trusted.
  function connect(fields) {
    return app.session.executeAsync(
      `const [request, done] = arguments;
       const { invoke, Channel } = window.__kestrovanAdapter;
       const events = [];
       let id;
       let finished = false;
       const finish = (answer) => { if (!finished) { finished = true; done(answer); } };
       const channel = new Channel((event) => {
         events.push(event);
         if (event.type === "host_key") {
           const trust = () => invoke("ssh_trust", { id, decision: "trust" }).catch(() => undefined);
           if (id) trust(); else setTimeout(trust, 200);
         }
         if (event.type === "connected") {
           invoke("ssh_disconnect", { id }).catch(() => undefined);
           finish({ ok: true, events });
         }
         if (event.type === "closed") finish({ ok: false, events });
       });
       invoke("ssh_connect", { request, onEvent: channel }).then(
         (sessionId) => { id = sessionId; },
         (error) => finish({ ok: false, error: String(error), events }));
       setTimeout(() => finish({ ok: false, error: "timeout", events }), 20000);`,
      [request(sshd.port, fields)],
    );
  }

  before(async () => {
    folder = mkdtempSync(path.join(tmpdir(), "kestrovan-e2e-sshd-"));
    execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-C", "e2e", "-f", path.join(folder, "id_ed25519")]);
    sshd = await startSshd(folder, readFileSync(path.join(folder, "id_ed25519.pub"), "utf8"));
    answerFile = path.join(folder, "dialog-answer");
    writeFileSync(answerFile, `${path.join(folder, "id_ed25519")}\n`);
    app = await Kestrovan.start({ env: { KESTROVAN_TEST_DIALOG_ANSWER: answerFile } });
  });

  after(async () => {
    await app?.stop();
    sshd?.daemon.kill("SIGTERM");
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  const identity = (port) => ({
    wireguardProfileId: null,
    host: "127.0.0.1",
    port,
    username: USER,
    method: "password",
    keyPath: "",
  });

  it("keeps a server's password for its exact identity", async () => {
    const saved = await app.invoke("credential_save", {
      id: serverId,
      identity: identity(sshd.port),
      secrets: { password: PASSWORD, passphrase: "", sudoPassword: "" },
      elevate: false,
      sudoUseLoginPassword: false,
    });
    assert.deepEqual(saved, { ok: true, value: null });
    assert.deepEqual(await app.invoke("credential_status", { id: serverId, identity: identity(sshd.port) }), {
      ok: true,
      value: { password: true, passphrase: false, sudoPassword: false },
    });
    assert.deepEqual(await app.invoke("credential_status", { id: serverId, identity: identity(sshd.port + 1) }), {
      ok: true,
      value: { password: false, passphrase: false, sudoPassword: false },
    });
    const oversized = await app.invoke("credential_save", {
      id: serverId,
      identity: identity(sshd.port),
      secrets: { password: "x".repeat(16385), passphrase: "", sudoPassword: "" },
      elevate: false,
      sudoUseLoginPassword: false,
    });
    assert.deepEqual(oversized, { ok: false, error: "credential-unavailable" });
  });

  it("picks a key through the file dialog and saves an authorization with it", async () => {
    writeFileSync(answerFile, `${path.join(folder, "id_ed25519.pub")}\n`);
    assert.deepEqual(await app.invoke("authorization_pick_key", { id: authorizationId }), {
      ok: false,
      error: "authorization-unavailable",
    });
    writeFileSync(answerFile, "\n");
    assert.deepEqual(await app.invoke("authorization_pick_key", { id: authorizationId }), { ok: true, value: null });
    writeFileSync(answerFile, `${path.join(folder, "id_ed25519")}\n`);
    const picked = await app.invoke("authorization_pick_key", { id: authorizationId });
    assert.equal(picked.ok, true);
    assert.match(picked.value, /^vault-key:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\/id_ed25519$/);
    reference = picked.value;
    const loginIdentity = { username: USER, method: "key", keyPath: reference };
    assert.deepEqual(
      await app.invoke("authorization_save", {
        id: authorizationId,
        identity: loginIdentity,
        secrets: { password: "", passphrase: "", sudoPassword: "" },
        source: null,
      }),
      { ok: true, value: null },
    );
    assert.deepEqual(await app.invoke("authorization_status", { id: authorizationId, identity: loginIdentity }), {
      ok: true,
      value: { password: false, passphrase: false, sudoPassword: false },
    });
  });

  // Marked todo until ssh_connect takes its stored secrets from the credential and
  // authorization readers and gets through host-key verification.
  // Logged in: connected, or past authentication into a build whose terminal loop is
  // not there yet (it then ends with its own message, never with password_required).
  function loggedIn(answer) {
    const { events } = answer;
    if (events.some((event) => event.type === "connected")) return true;
    const phases = events.filter((event) => event.type === "phase").map((event) => event.phase);
    return (
      phases.includes("authenticating") &&
      !phases.includes("password_required") &&
      events.some(
        (event) => event.type === "error" && event.message === "The terminal is not available in this version of Kestrovan.",
      )
    );
  }

  it("logs in with the stored password and with the stored key", async (t) => {
    const probe = await app.invoke("ssh_connect", {});
    if (!probe.ok && probe.error === "Command ssh_connect not found") {
      t.skip("ssh_connect is not registered in this build");
      return;
    }
    const byPassword = await connect({ method: "password", credentialId: serverId, savedServerId: serverId });
    assert.ok(loggedIn(byPassword), JSON.stringify(byPassword));
    assert.ok(byPassword.events.some((event) => event.type === "host_key"));

    const byKey = await connect({ method: "key", keyPath: reference, authorizationId });
    assert.ok(loggedIn(byKey), JSON.stringify(byKey));
  });

  it("is refused by the server with a wrong stored password", async (t) => {
    const probe = await app.invoke("ssh_connect", {});
    if (!probe.ok && probe.error === "Command ssh_connect not found") {
      t.skip("ssh_connect is not registered in this build");
      return;
    }
    const wrongId = "0c4b8f2e-6a1d-4e7b-8f3a-9d2c1b0a7e65";
    const saved = await app.invoke("credential_save", {
      id: wrongId,
      identity: identity(sshd.port),
      secrets: { password: "not-the-password", passphrase: "", sudoPassword: "" },
      elevate: false,
      sudoUseLoginPassword: false,
    });
    assert.deepEqual(saved, { ok: true, value: null });
    const refused = await connect({ method: "password", credentialId: wrongId, savedServerId: wrongId });
    assert.ok(!loggedIn(refused), JSON.stringify(refused));
    assert.ok(
      refused.events.some((event) => event.type === "phase" && event.phase === "password_required"),
      JSON.stringify(refused),
    );
  });
});
