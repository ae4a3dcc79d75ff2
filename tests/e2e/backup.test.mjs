// Automatic copies, recovery of a lost vault file and a backup restore in the real
// application: the page hands its saved data over after a change, a vault file deleted while
// the application is closed comes back at the next start, and a restored backup survives the
// restart of the running executable.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Kestrovan, binary } from "./lib/harness.mjs";

const SERVER_ID = "0f5e2c1a-7b3d-4c8e-9a21-3d4b5c6e7f80";
const IDENTITY = { wireguardProfileId: null, host: "example.test", port: 22, username: "deploy", method: "password", keyPath: "" };
const library = (name) =>
  JSON.stringify({
    version: 1,
    folders: [],
    servers: [{ id: SERVER_ID, name, host: "example.test", port: 22, username: "deploy", authentication: "password", keyPath: "", description: "", folderId: null }],
  });

async function until(check, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

// The application processes started for this home folder (the driver starts them).
function appProcesses(home) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== binary) continue;
      if (readFileSync(`/proc/${entry}/environ`, "latin1").split("\0").includes(`HOME=${home}`)) found.push(Number(entry));
    } catch {
      // gone, or not ours
    }
  }
  return found;
}

describe("automatic copies and backups", () => {
  let app;
  let home;
  let folder;
  let answerFile;
  let vaultFile;

  const start = async () => {
    app = await Kestrovan.start({ home, env: { KESTROVAN_TEST_DIALOG_ANSWER: answerFile } });
  };
  const status = async () => {
    const answer = await app.invoke("automatic_backup_status");
    assert.equal(answer.ok, true, answer.error);
    return answer.value;
  };
  const storedServers = () => app.session.execute("return localStorage.getItem('kestrovan.servers.v1');");
  const passwordSaved = async () => {
    const answer = await app.invoke("credential_status", { id: SERVER_ID, identity: IDENTITY });
    return answer.ok && answer.value.password;
  };
  // The library first, then the secret: the vault write announces a change, so the last
  // copy holds both.
  const saveServer = async (name, password) => {
    await app.session.execute(
      "localStorage.setItem('kestrovan.servers.v1', arguments[0]); window.dispatchEvent(new Event('kestrovan:settings-saved'));",
      [library(name)],
    );
    const saved = await app.invoke("credential_save", {
      id: SERVER_ID,
      identity: IDENTITY,
      secrets: { password, passphrase: "", sudoPassword: "" },
      elevate: false,
      sudoUseLoginPassword: false,
    });
    assert.deepEqual(saved, { ok: true, value: null });
  };
  // Waits until the copies stop changing: the passes of a change are over.
  const settled = async () => {
    let last = -1;
    for (;;) {
      const { count, latest } = await status();
      const now = `${count}:${latest}`;
      if (now === last) return;
      last = now;
      await sleep(1500);
    }
  };
  const stopWithin = (ms) => Promise.race([app.stop().catch(() => undefined), sleep(ms)]);

  before(async () => {
    home = mkdtempSync(path.join(tmpdir(), "kestrovan-e2e-backup-"));
    folder = mkdtempSync(path.join(tmpdir(), "kestrovan-e2e-backup-files-"));
    answerFile = path.join(folder, "dialog-answer");
    writeFileSync(answerFile, "\n");
    await start();
    const data = path.join(home, "data");
    const identity = readdirSync(data).find((name) => existsSync(path.join(data, name, "vault", "credentials.vault")));
    vaultFile = path.join(data, identity, "vault", "credentials.vault");
  });

  after(async () => {
    await app?.stop();
    for (const pid of home ? appProcesses(home) : []) process.kill(pid, "SIGTERM");
    if (home) rmSync(home, { recursive: true, force: true });
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  it("counts a new automatic copy after a server is saved", async () => {
    const before = (await status()).count;
    await saveServer("Saved", "first secret");
    await until(async () => (await status()).count > before, "a new automatic copy");
    await settled();
  });

  it("brings a vault file deleted while the application was closed back at the next start", async () => {
    await app.stop();
    unlinkSync(vaultFile);
    await start();
    await until(passwordSaved, "the saved password from the copy");
    assert.match(await storedServers(), /Saved/);
    assert.equal((await status()).recovered, true);
  });

  it("restores an exported backup after restarting itself", async () => {
    const exported = path.join(folder, "everything.kestrovan");
    const metadata = await app.session.execute(
      `const get = (key, fallback) => localStorage.getItem(key) ?? fallback;
       return JSON.stringify({
         format: "kestrovan.backup-data", version: 1,
         preferences: { language: get("kestrovan.language.v1", "system"),
                        terminal: JSON.parse(get("kestrovan.terminal.v1", '{"font":"system","fontSize":14}')),
                        layout: JSON.parse(get("kestrovan.layout.v1", '{"leftSidebar":false,"rightSidebar":false,"statusBar":false}')) },
         servers: JSON.parse(get("kestrovan.servers.v1", '{"version":1,"folders":[],"servers":[]}')),
         commands: JSON.parse(get("kestrovan.commands.v1", '{"version":1,"folders":[],"commands":[]}')),
         authorizations: JSON.parse(get("kestrovan.authorizations.v1", '{"version":1,"folders":[],"authorizations":[]}')) });`,
    );
    writeFileSync(answerFile, `${exported}\n`);
    assert.deepEqual(await app.invoke("backup_export", { metadata, password: "backup password" }), { ok: true, value: true });

    // The library changes after the export.
    await app.invoke("credential_delete", { id: SERVER_ID });
    await saveServer("Changed", "second secret");
    assert.match(await storedServers(), /Changed/);
    await settled();

    const preview = await app.invoke("backup_preview", { password: "backup password" });
    assert.equal(preview.ok, true, preview.error);
    assert.equal(preview.value.metadata, metadata);
    const running = appProcesses(home);
    assert.equal(running.length, 1);
    // No answer comes: the process image is replaced.
    void app.invoke("backup_restore", { token: preview.value.token }).catch(() => undefined);
    await until(() => readFileSync(vaultFile, "latin1").includes("pending_restore"), "the pending restore");
    // The new image opens the vault (so the lock did not survive), and its page applies the
    // restored document and ends the restore.
    await until(() => !readFileSync(vaultFile, "latin1").includes("pending_restore"), "the restart to apply it", 60000);
    assert.deepEqual(appProcesses(home), running, "the same process, a new image");

    await stopWithin(10000);
    for (const pid of appProcesses(home)) process.kill(pid, "SIGTERM");
    await until(() => appProcesses(home).length === 0, "the application to end");
    await start();
    assert.match(await storedServers(), /Saved/);
    assert.doesNotMatch(await storedServers(), /Changed/);
    const status = await app.invoke("credential_status", { id: SERVER_ID, identity: IDENTITY });
    assert.equal(status.value.password, true);
  });
});
