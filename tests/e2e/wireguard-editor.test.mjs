// The VPN sidebar and the WireGuard editor in the real application, against wireguard-go
// in a network namespace made by the test: a ".conf" file imported through the open dialog,
// the check passing with its byte counts, a wrong peer key timing out, and faulty
// configurations refused with their first fault and its line.
import assert from "node:assert/strict";
import { rmSync, writeFileSync } from "node:fs";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Kestrovan, visible } from "./lib/harness.mjs";
import { WireGuardPeer, keyPair, peerSkipReason } from "./lib/wireguard-peer.mjs";

const editorPage = `${visible} const page = () => [...document.querySelectorAll(".vpn-editor-page")].find(visible);`;

// Shows the VPN sidebar (unless shown) and opens the editor of a new profile.
async function openNewEditor(app) {
  await app.waitFor(`return document.getElementById("toggle-vpn-sidebar")?.hasAttribute("aria-pressed");`);
  const shown = await app.session.execute(`${visible} return visible(document.getElementById("vpn-sidebar"));`);
  if (!shown) await app.session.click(await app.session.elementFrom(`return document.getElementById("toggle-vpn-sidebar");`));
  const create = await app.waitFor(
    `${visible} return [...document.querySelectorAll("#vpn-sidebar button")]
       .find((button) => visible(button) && (button.getAttribute("aria-label") ?? "").startsWith("New WireGuard VPN")) ?? null;`,
  );
  await app.session.click(create);
  await app.waitFor(`${editorPage} return !!page();`);
}

// Clicks what `script` finds; the sidebar redraws on every list change, so a row found a
// moment ago may have been replaced: find it again then.
async function clickFound(app, script, args = []) {
  for (let attempt = 0; ; attempt++) {
    try {
      await app.session.click(await app.waitFor(script, args));
      return;
    } catch (error) {
      if (attempt >= 20 || !String(error).includes("stale element")) throw error;
      await sleep(100);
    }
  }
}

async function clickInEditor(app, selector) {
  await app.session.click(await app.waitFor(`${editorPage} return page()?.querySelector(arguments[0]) ?? null;`, [selector]));
}

// Puts text into the configuration box as typing would.
async function paste(app, text) {
  await app.session.execute(
    `${editorPage} const box = page().querySelector("textarea[name=config]");
     box.value = arguments[0];
     box.dispatchEvent(new Event("input", { bubbles: true }));`,
    [text],
  );
}

const checkState = `${editorPage} const status = page()?.querySelector(".vpn-check-status");
  return status && !status.hidden && status.dataset.state !== "checking"
    ? { state: status.dataset.state, message: status.querySelector(".vpn-check-message").textContent,
        traffic: status.querySelector(".vpn-check-traffic").textContent }
    : null;`;

function counts(traffic) {
  const numbers = traffic.match(/[\d,.\u00a0\u202f]+/g).map((part) => Number(part.replace(/[^\d]/g, "")));
  return { received: numbers[0], sent: numbers[1] };
}

describe("wireguard editor", { skip: peerSkipReason() }, () => {
  let peer;
  let app;
  let folder;
  const ours = keyPair();

  before(async () => {
    peer = await WireGuardPeer.start(ours.pub);
    folder = mkdtempSync(path.join(tmpdir(), "kestrovan-e2e-vpn-"));
    const file = path.join(folder, "office.conf");
    writeFileSync(file, peer.config(ours.secret));
    const answer = path.join(folder, "dialog-answer");
    writeFileSync(answer, `${file}\n`);
    app = await Kestrovan.start({ env: { KESTROVAN_TEST_DIALOG_ANSWER: answer } });
  });

  after(async () => {
    await app?.stop();
    peer?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  it("imports a .conf file named after the file and checks it against the peer", async () => {
    await openNewEditor(app);
    await clickInEditor(app, ".vpn-import");
    // The saved editor closes; the profile is listed under the file's name.
    const row = `${visible} return [...document.querySelectorAll("#vpn-sidebar .command-label")]
         .find((label) => visible(label) && label.textContent === "office") ?? null;`;
    await app.waitFor(row);
    const listed = await app.invoke("wireguard_profiles");
    assert.equal(listed.value.profiles[0].name, "office");
    assert.equal(listed.value.profiles[0].endpoint, `${peer.address}:${peer.port}`);

    await clickFound(app, row);
    await app.waitFor(`${editorPage} return page()?.querySelector(".vpn-endpoint")?.textContent === arguments[0];`, [
      `${peer.address}:${peer.port}`,
    ]);
    await clickInEditor(app, ".vpn-check");
    const passed = await app.waitFor(checkState, [], 12000);
    assert.equal(passed.state, "connected");
    assert.equal(passed.message, "WireGuard check passed");
    const { received, sent } = counts(passed.traffic);
    assert.ok(received > 0 && sent > 0, passed.traffic);
    await app.saveScreenshot("wireguard-check-passed.png");
    await clickInEditor(app, "button[data-vpn-text=cancelCommand]");
  });

  it("times out with another peer key", async () => {
    await openNewEditor(app);
    const other = keyPair();
    await paste(app, peer.config(keyPair().secret, other.pub));
    await clickInEditor(app, ".vpn-check");
    const failed = await app.waitFor(checkState, [], 15000);
    assert.equal(failed.state, "error");
    assert.equal(failed.message, "No WireGuard response. Check the endpoint, keys and UDP access.");
  });

  it("refuses faulty configurations naming the first fault and its line", async () => {
    const alertText = `${editorPage} const line = page()?.querySelector(".commands-error"); return line && !line.hidden ? line.textContent : null;`;
    const refusal = async (text) => {
      await paste(app, text);
      assert.equal(await app.session.execute(alertText), null);
      await clickInEditor(app, "button[type=submit]");
      return app.waitFor(alertText);
    };
    await app.session.execute(`${editorPage} const name = page().querySelector("input[name=name]");
      name.value = "Hooked"; name.dispatchEvent(new Event("input", { bubbles: true }));`);
    assert.equal(
      await refusal(peer.config(keyPair().secret, peer.publicKey, "PostUp = echo up\n")),
      "Line 9: this setting is not supported in its section.",
    );
    const fiveFaults = "[Interface]\nPrivateKey = c2VjcmV0\nAddress = 10.214.0.1\nTable = off\n[Peer]\nAllowedIPs = 10.214.0.0/24,\nEndpoint = nowhere\n";
    assert.equal(await refusal(fiveFaults), "Line 3: each entry must be an IP address with a prefix length, such as 10.0.0.2/32.");
    const noPort = peer.config(keyPair().secret).replace(`:${peer.port}`, "");
    assert.equal(await refusal(noPort), "Line 8: the endpoint needs a port from 1 to 65535 after the last colon, as in host:51820.");
    const listed = await app.invoke("wireguard_profiles");
    assert.equal(listed.value.profiles.length, 1);
  });
});
