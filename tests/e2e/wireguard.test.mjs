// The WireGuard profile library through the page bridge of the real application: a
// profile saved from configuration text, listed without its keys, a malformed text
// refused with its code and its first fault, organized into a folder, and deleted again.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { Kestrovan } from "./lib/harness.mjs";

const PRIVATE_KEY = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
const PEER_KEY = "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE=";
const PRESHARED_KEY = "BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQU=";

const CONFIG = `[Interface]
PrivateKey = ${PRIVATE_KEY}
Address = 10.0.0.2/32
DNS = 10.0.0.1

[Peer]
PublicKey = ${PEER_KEY}
PresharedKey = ${PRESHARED_KEY}
AllowedIPs = 10.0.0.0/24
Endpoint = vpn.example.test:51820
PersistentKeepalive = 25
`;

// Counts "wireguard-profiles-changed" events in the page from now on.
const watchChanges = (app) =>
  app.session.executeAsync(
    `const done = arguments[0];
     window.__wireguardChanges = 0;
     window.__kestrovanAdapter.listen("wireguard-profiles-changed", () => { window.__wireguardChanges += 1; })
       .then(() => done(true), (error) => done(String(error)));`,
  );

// A call as the WireGuard editor makes it: a refusal gives its code and the detail beside it.
const invokeDetailed = (app, command, args) =>
  app.session.executeAsync(
    `const [command, args, done] = arguments;
     window.__kestrovanAdapter.invokeDetailed(command, args).then(
       (value) => done({ ok: true, value }),
       (refusal) => done({ ok: false, error: refusal.error, detail: refusal.detail ?? null }));`,
    [command, args],
  );

describe("wireguard profiles", () => {
  let app;
  before(async () => {
    app = await Kestrovan.start();
    assert.equal(await watchChanges(app), true);
  });
  after(async () => {
    await app?.stop();
  });

  let id;

  it("starts with an empty library", async () => {
    const listed = await app.invoke("wireguard_profiles");
    assert.deepEqual(listed, { ok: true, value: { folders: [], profiles: [] } });
  });

  it("saves a profile from configuration text and lists it without keys", async () => {
    const saved = await app.invoke("wireguard_save", { id: null, name: "  Office  ", folderId: null, config: CONFIG });
    assert.equal(saved.ok, true, saved.error);
    id = saved.value;
    assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

    const listed = await app.invoke("wireguard_profiles");
    assert.equal(listed.ok, true, listed.error);
    assert.deepEqual(listed.value, {
      folders: [],
      profiles: [{ id, name: "Office", endpoint: "vpn.example.test:51820", folderId: null }],
    });
    const text = JSON.stringify(listed.value);
    for (const key of [PRIVATE_KEY, PRESHARED_KEY]) assert.equal(text.includes(key), false);
    await app.waitFor("return window.__wireguardChanges >= 1;");
  });

  it("refuses a malformed configuration and a second profile of the same identity", async () => {
    const malformed = await app.invoke("wireguard_save", {
      id: null,
      name: "Broken",
      folderId: null,
      config: "[Interface]\nPrivateKey\n",
    });
    assert.deepEqual(malformed, { ok: false, error: "wireguard-invalid-config" });
    const malformedFault = await invokeDetailed(app, "wireguard_save", {
      id: null,
      name: "Broken",
      folderId: null,
      config: "[Interface]\nPrivateKey\n",
    });
    assert.deepEqual(malformedFault, {
      ok: false,
      error: "wireguard-invalid-config",
      detail: { reason: "not-key-value", line: 2 },
    });
    const unsupported = await app.invoke("wireguard_save", {
      name: "Scripted",
      config: `${CONFIG}PostUp = echo\n`,
    });
    assert.deepEqual(unsupported, { ok: false, error: "wireguard-unsupported-config" });
    const unsupportedFault = await invokeDetailed(app, "wireguard_save", {
      name: "Scripted",
      config: `${CONFIG}PostUp = echo\n`,
    });
    assert.deepEqual(unsupportedFault, {
      ok: false,
      error: "wireguard-unsupported-config",
      detail: { reason: "unknown-key", line: 12 },
    });
    // Five faults: the first the parser meets, and nothing of the text beside it.
    const fiveFaults = await invokeDetailed(app, "wireguard_save", {
      name: "Five",
      config: `[Interface]\nPrivateKey = c2VjcmV0\nAddress = 10.0.0.2\nTable = off\n[Peer]\nAllowedIPs = 10.0.0.0/24,\nEndpoint = vpn.example.test\n`,
    });
    assert.deepEqual(fiveFaults, {
      ok: false,
      error: "wireguard-invalid-config",
      detail: { reason: "bad-network", line: 3 },
    });
    // The check reads pasted text with the same parser.
    const endpointFault = await app.session.executeAsync(
      `const [config, done] = arguments;
       const { invokeDetailed, Channel } = window.__kestrovanAdapter;
       const onProgress = new Channel(() => {});
       invokeDetailed("wireguard_check", { requestId: crypto.randomUUID(), profileId: null, config, onProgress }).then(
         (value) => done({ ok: true, value }),
         (refusal) => done({ ok: false, error: refusal.error, detail: refusal.detail ?? null }));`,
      [CONFIG.replace("vpn.example.test:51820", "vpn.example.test")],
    );
    assert.deepEqual(endpointFault, {
      ok: false,
      error: "wireguard-invalid-config",
      detail: { reason: "endpoint-port", line: 10 },
    });
    const twin = await app.invoke("wireguard_save", { name: "Twin", config: CONFIG });
    assert.deepEqual(twin, { ok: false, error: "wireguard-duplicate" });
    const missingName = await app.invoke("wireguard_save", { config: CONFIG });
    assert.equal(missingName.ok, false);
    assert.match(missingName.error, /missing required key name/);
    assert.equal(missingName.error.includes(PRIVATE_KEY), false);

    const listed = await app.invoke("wireguard_profiles");
    assert.equal(listed.value.profiles.length, 1);
  });

  it("puts the profile into a folder and back to the top level", async () => {
    const folderId = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const made = await app.invoke("wireguard_organize", {
      action: { type: "save-folder", item: { id: folderId, name: "Work" }, create: true },
    });
    assert.deepEqual(made, { ok: true, value: null });
    const moved = await app.invoke("wireguard_organize", { action: { type: "move-command", id, folderId } });
    assert.deepEqual(moved, { ok: true, value: null });
    let listed = await app.invoke("wireguard_profiles");
    assert.deepEqual(listed.value.folders, [{ id: folderId, name: "Work" }]);
    assert.equal(listed.value.profiles[0].folderId, folderId);

    const unknown = await app.invoke("wireguard_organize", { action: { type: "move-server", id } });
    assert.equal(unknown.ok, false);
    assert.match(unknown.error, /^invalid args `action` for command `wireguard_organize`/);

    const back = await app.invoke("wireguard_organize", { action: ["move-command", id, null, null] });
    assert.deepEqual(back, { ok: true, value: null });
    const removed = await app.invoke("wireguard_organize", { action: { type: "delete-folder", id: folderId } });
    assert.deepEqual(removed, { ok: true, value: null });
    listed = await app.invoke("wireguard_profiles");
    assert.deepEqual(listed.value.folders, []);
    assert.equal(listed.value.profiles[0].folderId, null);
  });

  it("renames the profile and then deletes it", async () => {
    const renamed = await app.invoke("wireguard_save", { id, name: "Head office", folderId: null, config: "" });
    assert.deepEqual(renamed, { ok: true, value: id });
    const withText = await invokeDetailed(app, "wireguard_save", { id, name: "Head office", config: CONFIG });
    assert.deepEqual(withText, { ok: false, error: "wireguard-unsupported-config", detail: null });

    const deleted = await app.invoke("wireguard_delete", { id });
    assert.deepEqual(deleted, { ok: true, value: null });
    const listed = await app.invoke("wireguard_profiles");
    assert.deepEqual(listed, { ok: true, value: { folders: [], profiles: [] } });
    await app.waitFor("return window.__wireguardChanges >= 7;");
  });
});
