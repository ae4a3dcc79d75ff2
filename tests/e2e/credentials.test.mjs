// Stored credentials and key authorizations in the real application: saved from the page,
// a key picked through the file dialog (answered by the test), and logins to a real
// OpenSSH sshd on loopback that take their secrets from the vault, not from the request.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";

import { startServerSession } from "./lib/server-session.mjs";
import { PASSWORD, USER, connectFromPage, request, skipReason } from "./lib/sshd.mjs";

describe("stored credentials and key authorizations", { skip: skipReason() }, () => {
  let session;
  let app;
  const serverId = "5b1c6f0e-3c1e-4f4b-9a53-0d6c2a9b8e11";
  const authorizationId = "7d2f1a64-88b5-4c0e-b1a1-2f6f3e0c9d42";
  let reference;

  const connect = (fields) => connectFromPage(app, request(session.sshd.port, fields));

  before(async () => {
    session = await startServerSession("sshd", { clientKey: {}, keyDialog: true });
    app = session.app;
  });

  after(() => session?.stop());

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
      identity: identity(session.sshd.port),
      secrets: { password: PASSWORD, passphrase: "", sudoPassword: "" },
      elevate: false,
      sudoUseLoginPassword: false,
    });
    assert.deepEqual(saved, { ok: true, value: null });
    assert.deepEqual(await app.invoke("credential_status", { id: serverId, identity: identity(session.sshd.port) }), {
      ok: true,
      value: { password: true, passphrase: false, sudoPassword: false },
    });
    assert.deepEqual(await app.invoke("credential_status", { id: serverId, identity: identity(session.sshd.port + 1) }), {
      ok: true,
      value: { password: false, passphrase: false, sudoPassword: false },
    });
    const oversized = await app.invoke("credential_save", {
      id: serverId,
      identity: identity(session.sshd.port),
      secrets: { password: "x".repeat(16385), passphrase: "", sudoPassword: "" },
      elevate: false,
      sudoUseLoginPassword: false,
    });
    assert.deepEqual(oversized, { ok: false, error: "credential-unavailable" });
  });

  it("picks a key through the file dialog and saves an authorization with it", async () => {
    writeFileSync(session.answerFile, `${session.key}.pub\n`);
    assert.deepEqual(await app.invoke("authorization_pick_key", { id: authorizationId }), {
      ok: false,
      error: "authorization-unavailable",
    });
    // An entry of a remote location is no local file: no key, and no cancel either.
    writeFileSync(session.answerFile, "sftp://example.invalid/id_ed25519\n");
    assert.deepEqual(await app.invoke("authorization_pick_key", { id: authorizationId }), {
      ok: false,
      error: "authorization-unavailable",
    });
    writeFileSync(session.answerFile, "\n");
    assert.deepEqual(await app.invoke("authorization_pick_key", { id: authorizationId }), { ok: true, value: null });
    writeFileSync(session.answerFile, `${session.key}\n`);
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

  // Logged in: the session reached its shell.
  function loggedIn(answer) {
    return answer.events.some((event) => event.type === "connected");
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
      identity: identity(session.sshd.port),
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
