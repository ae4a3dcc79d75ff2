// A server behind a firewall rule that refuses SSH: the tab waits for the network and
// explains, under its notice, what can block a connection on this computer, and its button
// opens the network settings (a stand-in program the test names), with the command's error
// text when that program cannot be started. The server lives in a network namespace made
// here, reached over a veth pair, and its firewall answers SSH with "administratively
// prohibited".
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { Kestrovan, fillServerEditor, until, visible } from "./lib/harness.mjs";
import { installed } from "./lib/programs.mjs";

function skipReason() {
  if (process.getuid?.() !== 0) return "the firewalled server needs root (it makes a network namespace)";
  for (const program of ["ip", "nft"]) if (!installed(program)) return `${program} is not installed`;
  return undefined;
}

const run = (...args) => execFileSync(args[0], args.slice(1), { stdio: ["ignore", "pipe", "pipe"] });

// A namespace whose firewall refuses TCP port 22 with an ICMP "administratively prohibited".
function firewalledHost() {
  const tag = (process.pid % 100000).toString(36);
  const octet = 20 + (process.pid % 200);
  const host = { namespace: `kv-fw-${tag}`, link: `kvf${tag}a`, peer: `kvf${tag}b`, address: `10.216.${octet}.2` };
  try {
    run("ip", "netns", "add", host.namespace);
    run("ip", "link", "add", host.link, "type", "veth", "peer", "name", host.peer);
    run("ip", "link", "set", host.peer, "netns", host.namespace);
    run("ip", "addr", "add", `10.216.${octet}.1/30`, "dev", host.link);
    run("ip", "link", "set", host.link, "up");
    run("ip", "-n", host.namespace, "addr", "add", `${host.address}/30`, "dev", host.peer);
    run("ip", "-n", host.namespace, "link", "set", host.peer, "up");
    const nft = (...words) => run("ip", "netns", "exec", host.namespace, "nft", ...words);
    nft("add", "table", "ip", "kestrovan_test");
    nft("add", "chain", "ip", "kestrovan_test", "input", "{ type filter hook input priority 0; policy accept; }");
    nft("add", "rule", "ip", "kestrovan_test", "input", "tcp", "dport", "22", "reject", "with", "icmp", "type", "admin-prohibited");
  } catch (error) {
    removeHost(host);
    throw error;
  }
  return host;
}

function removeHost(host) {
  try {
    run("ip", "link", "del", host.link);
  } catch {
    // never made, or gone with the namespace
  }
  try {
    run("ip", "netns", "del", host.namespace);
  } catch {
    // never made
  }
}

describe("help for a connection the network blocks", { skip: skipReason() }, () => {
  let app;
  let host;
  let folder;
  let opener;
  let opened;

  before(async () => {
    folder = mkdtempSync(path.join(tmpdir(), "kestrovan-e2e-network-"));
    host = firewalledHost();
    // Absent at first: the first click finds no settings program.
    opener = path.join(folder, "open-network-settings");
    opened = path.join(folder, "opened");
    app = await Kestrovan.start({ windowManager: true, env: { KESTROVAN_NETWORK_SETTINGS_OPENER: opener } });
  });

  after(async () => {
    await app?.stop();
    if (host) removeHost(host);
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  // The shown help of the active tab, as an expression of a script that starts with `visible`.
  const help = `[...document.querySelectorAll(".network-access-help")].find(visible)`;
  const inHelp = (selector) => `${visible} return ${help}.querySelector(${JSON.stringify(selector)});`;

  it("shows what can block the connection, and its button opens the network settings", async () => {
    await app.waitFor(`${visible} return [...document.querySelectorAll(".session-empty")].some(visible);`);
    await app.session.click(
      await app.session.elementFrom(
        `${visible} return [...document.querySelectorAll(".session-empty")].find(visible)
           .querySelectorAll(".session-empty-actions button")[1];`,
      ),
    );
    await fillServerEditor(app, { name: "Firewalled", host: host.address, port: 22, username: "ops", password: "unused" });
    await app.session.click(
      await app.session.elementFrom(
        `${visible} const form = [...document.querySelectorAll(".server-editor-page form")].find(visible);
         return [...form.querySelectorAll(".editor-primary-actions button")].find((b) => b.textContent === "Save and connect");`,
      ),
    );

    // The refused connection puts the tab at its network step, with the help open to read.
    await app.waitFor(`${visible} return !!${help};`, [], 20000);
    await app.session.click(await app.session.elementFrom(inHelp("summary")));
    const shown = await app.session.execute(
      `${visible} const shown = ${help};
       return {
         steps: [...shown.querySelectorAll("ol > li")].map((item) => item.textContent),
         button: shown.querySelector(".command-button").textContent,
         back: shown.querySelector(".network-access-return").textContent,
       };`,
    );
    assert.equal(shown.steps.length, 3);
    assert.match(shown.steps.join(" "), /network is down.*VPN.*firewall rule/);
    assert.equal(shown.button, "Open system settings");
    assert.equal(shown.back, "Return to Kestrovan. It will check the connection and continue automatically.");

    const click = async () => app.session.click(await app.session.elementFrom(inHelp(".command-button")));
    const failure = `${help}.querySelector(".session-notice")`;

    // No settings program can be started: the command's error text shows.
    await click();
    const failed = await app.waitFor(`${visible} const line = ${failure}; return line.hidden ? "" : line.textContent;`);
    assert.equal(failed, "Could not open the network settings. Open your desktop's settings and choose Network.");

    // A settings program that stays open, as a settings window does: the button answers
    // at once all the same.
    writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$$" > '${opened}'\nexec sleep 600\n`);
    chmodSync(opener, 0o755);
    await click();
    await app.waitFor(`${visible} return ${help}.querySelector(".command-button").textContent === "Open settings again";`);
    assert.equal(await app.session.execute(`${visible} return ${failure}.hidden;`), true);
    // The button answers once the program starts, which may be before it has run a line.
    const pid = await until(
      () => (existsSync(opened) ? readFileSync(opened, "utf8") : ""),
      (text) => /^\d+\n$/.test(text),
      15000,
      "the settings program to run",
    );
    process.kill(Number(pid), "SIGTERM");

    // Once the grace period ends the tab waits for the network: the notice names the cause,
    // just above the help.
    const waiting = await app.waitFor(
      `${visible} const help = [...document.querySelectorAll(".network-access-help")].find(visible);
       if (!help) return null;
       const notice = help.previousElementSibling;
       if (!notice || !notice.matches(".session-notice") || notice.hidden) return null;
       return { notice: notice.textContent, step: help.closest(".session-step").querySelector(".session-step-title").textContent };`,
      [],
      60000,
    );
    assert.equal(waiting.step, "Waiting for network access");
    assert.match(waiting.notice, /unreachable/);
  });
});
