// Updating the real application from a temporary install folder: a newer signed release on
// a local HTTPS server is found, downloaded with progress, installed by swapping the folder,
// and the new program starts with the same arguments once the old process has gone. An
// older signed release offered as new is refused before anything changes.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Kestrovan, until, visible, xdotool } from "./lib/harness.mjs";

const binary = process.env.KESTROVAN_BINARY ?? path.resolve("build/app/kestrovan");
const serverScript = path.resolve("app/tests/fixtures/update_server.py");

function run(command, args, options = {}) {
  execFileSync(command, args, { stdio: "ignore", ...options });
}

function windowNamed(app, name) {
  try {
    return xdotool(app, "search", "--onlyvisible", "--name", name).trim().split("\n")[0];
  } catch {
    return "";
  }
}
const mainWindow = (app) => windowNamed(app, "^Kestrovan$");

describe("updates", () => {
  let folder;
  let server;
  let app;
  let installed;
  let loose;
  let env;
  let origin;
  let rollbackSignature;
  const marker = () => path.join(folder, "relaunched");

  before(async () => {
    folder = mkdtempSync(path.join(tmpdir(), "kestrovan-e2e-updates-"));
    const at = (name) => path.join(folder, name);
    run("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
      "-subj", "/CN=test-ca", "-keyout", at("ca.key"), "-out", at("ca.pem")]);
    run("openssl", ["req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=127.0.0.1",
      "-keyout", at("server.key"), "-out", at("server.csr")]);
    writeFileSync(at("san.ext"), "subjectAltName=IP:127.0.0.1\n");
    run("openssl", ["x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
      "-CAcreateserial", "-days", "2", "-extfile", at("san.ext"), "-out", at("server.pem")]);
    run("minisign", ["-G", "-W", "-p", at("key.pub"), "-s", at("key.sec")]);

    // A signed release: a program that writes down its version and arguments, the version
    // file, and some weight so that the download takes long enough to report progress.
    const release = (name, version) => {
      const contents = at(name);
      mkdirSync(contents);
      writeFileSync(path.join(contents, "kestrovan"), `#!/bin/sh\nprintf '%s\\n' ${version} "$@" > "${marker()}"\n`);
      chmodSync(path.join(contents, "kestrovan"), 0o755);
      writeFileSync(path.join(contents, "payload"), Buffer.alloc(2 * 1024 * 1024, 7));
      writeFileSync(path.join(contents, "kestrovan.version"), `${version}\n`);
      writeFileSync(
        path.join(contents, "kestrovan.contents"),
        "kestrovan application folder 1\nprogram kestrovan\nkestrovan\npayload\nkestrovan.version\n",
      );
      const archive = at(`${name}.tar`);
      run("tar", ["--format=ustar", "-C", contents, "-cf", archive, "kestrovan.contents", "kestrovan", "payload", "kestrovan.version"]);
      run("minisign", ["-S", "-s", at("key.sec"), "-m", archive, "-t", `kestrovan ${version}`]);
      return readFileSync(`${archive}.minisig`).toString("base64");
    };
    const signature = release("package", "999.0.0");
    rollbackSignature = release("rollback", "0.0.1");

    server = spawn("python3", [serverScript, at("server.pem"), at("server.key"), at("routes.json"), at("port")], {
      stdio: "ignore",
    });
    writeFileSync(at("routes.json"), "{}");
    for (let i = 0; i < 100 && !existsSync(at("port")); i++) await sleep(50);
    origin = `https://127.0.0.1:${readFileSync(at("port"), "utf8")}`;

    // The installed copy the update replaces: the application folder `make package` builds.
    run("bash", [path.resolve("scripts/package.sh"), path.dirname(path.dirname(binary)), at("install")]);
    installed = path.join(folder, "install", "kestrovan", "kestrovan");
    // A loose copy beside files of others, as in ~/.local/bin: never replaced.
    loose = path.join(folder, "bin", "kestrovan");
    mkdirSync(path.dirname(loose), { recursive: true });
    copyFileSync(binary, loose);
    chmodSync(loose, 0o755);
    writeFileSync(path.join(folder, "bin", "other-tool"), "someone else's program\n");

    const version = readFileSync(path.resolve("VERSION"), "utf8").trim();
    const arch = process.arch === "arm64" ? "aarch64" : "x86_64";
    writeFileSync(at("routes.json"), JSON.stringify({
      [`/releases/admin/kestrovan/stable/linux/${arch}/${version}`]: {
        body: JSON.stringify({ version: "999.0.0", url: `${origin}/package.tar`, signature }),
      },
      "/package.tar": { file: at("package.tar"), chunk: 65536, pause: 0.03 },
    }));

    env = {
      KESTROVAN_TEST_UPDATE_ORIGIN: origin,
      KESTROVAN_TEST_UPDATE_PUBKEY: readFileSync(at("key.pub")).toString("base64"),
      KESTROVAN_TEST_UPDATE_CA: at("ca.pem"),
    };
  });

  after(async () => {
    await app?.stop().catch(() => undefined);
    server?.kill("SIGTERM");
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  // Names and contents of every file under `root`.
  function filesUnder(root) {
    const out = {};
    for (const name of readdirSync(root, { recursive: true })) {
      const full = path.join(root, name);
      out[name] = statSync(full).isDirectory() ? "<folder>" : readFileSync(full, "base64");
    }
    return out;
  }

  it("says in the About panel that a check which found nothing left the user on the latest version", async () => {
    const routes = readFileSync(path.join(folder, "routes.json"), "utf8");
    const version = readFileSync(path.resolve("VERSION"), "utf8").trim();
    const arch = process.arch === "arm64" ? "aarch64" : "x86_64";
    writeFileSync(
      path.join(folder, "routes.json"),
      JSON.stringify({ [`/releases/admin/kestrovan/stable/linux/${arch}/${version}`]: { status: 204 } }),
    );
    const aboutFile = path.join(folder, "about.json");
    try {
      app = await Kestrovan.start({ env: { ...env, KESTROVAN_TEST_ABOUT_FILE: aboutFile }, windowManager: true });
      const checked = await app.invoke("updates_check");
      assert.ok(checked.ok, checked.error);
      assert.equal((await app.invoke("updates_status")).value.phase, "current");
      // The About panel, from the application menu at the window's top left.
      const search = () => {
        try {
          return xdotool(app, "search", "--onlyvisible", "--name", "^Kestrovan$").trim().split("\n")[0];
        } catch {
          return "";
        }
      };
      const main = await until(search, Boolean, 15000, "the main window");
      xdotool(app, "windowactivate", "--sync", main);
      xdotool(app, "mousemove", "--window", main, "30", "10", "click", "1");
      await sleep(300);
      xdotool(app, "key", "Down", "Return");
      const shown = await until(
        () => (existsSync(aboutFile) ? JSON.parse(readFileSync(aboutFile, "utf8")) : {}),
        (about) => about.visible === true,
        15000,
        "the About panel",
      );
      assert.equal(shown.status, "You are using the latest version.");
    } finally {
      writeFileSync(path.join(folder, "routes.json"), routes);
      await app?.stop();
      app = undefined;
    }
  });

  it("shows About's own check as running right after the click, then the sentence the Updates section shows", async () => {
    // This build has no signing key: a check ends at once, refused.
    const aboutFile = path.join(folder, "about-unconfigured.json");
    const readAbout = () => (existsSync(aboutFile) ? JSON.parse(readFileSync(aboutFile, "utf8")) : {});
    try {
      app = await Kestrovan.start({ env: { KESTROVAN_TEST_ABOUT_FILE: aboutFile }, windowManager: true });
      const main = await until(() => mainWindow(app), Boolean, 15000, "the main window");
      xdotool(app, "windowactivate", "--sync", main);
      xdotool(app, "mousemove", "--window", main, "30", "10", "click", "1");
      await sleep(300);
      xdotool(app, "key", "Down", "Return");
      await until(readAbout, (about) => about.visible === true && about.updateEnabled === true, 15000, "the About panel");
      const panel = await until(() => windowNamed(app, "^About Kestrovan$"), Boolean, 10000, "the panel's window");
      xdotool(app, "windowactivate", "--sync", panel);
      // The update button, 70..290 by 264..296 in the 360 × 320 panel.
      xdotool(app, "mousemove", "--window", panel, "180", "280", "click", "1");
      const seen = [];
      await until(
        () => {
          seen.push(readAbout().status);
          return seen;
        },
        (all) => all.includes("Checking for updates…"),
        1000,
        "the About panel to show its check as running",
      );
      const settled = await until(readAbout, (about) => about.status !== "Checking for updates…", 10000, "the check's end");
      assert.equal(settled.status, "Updates are not configured for this build.");
      assert.equal(settled.updateEnabled, true);

      // A check from the Updates section (the menu's Check for Updates… opens it and checks)
      // ends in the same sentence there, and About keeps saying it.
      xdotool(app, "windowactivate", "--sync", main);
      xdotool(app, "mousemove", "--window", main, "30", "10", "click", "1");
      await sleep(300);
      xdotool(app, "key", "Down", "Down", "Return");
      const section = await app.waitFor(
        `${visible} const status = document.getElementById("updates-status");
         const check = document.getElementById("updates-check");
         return visible(status) && check && !check.classList.contains("is-checking") && status.textContent;`,
        [],
        15000,
      );
      assert.equal(section, settled.status);
      // The panel redraws on the main loop after the status changes, not with the page's answer.
      await until(readAbout, (about) => about.status === settled.status, 10000, "the About panel to say the same");
    } finally {
      await app?.stop();
      app = undefined;
    }
  });

  it("refuses to replace a folder that is not an application folder, and says to install by hand", async () => {
    app = await Kestrovan.start({ binary: loose, env });
    const before = filesUnder(path.dirname(loose));
    assert.ok((await app.invoke("updates_check")).ok);
    assert.ok((await app.invoke("updates_download")).ok);
    for (let i = 0; i < 300 && (await app.invoke("updates_status")).value.phase !== "ready"; i++) await sleep(100);
    const refused = await app.invoke("updates_install", { closeTabs: true });
    assert.ok(!refused.ok && refused.error.includes("update-install-failed"), refused.error);
    const status = (await app.invoke("updates_status")).value;
    assert.equal(status.phase, "error");
    assert.equal(status.error, "update-manual-install");
    assert.deepEqual(filesUnder(path.dirname(loose)), before);
    assert.equal(readdirSync(path.dirname(path.dirname(loose))).filter((name) => name.includes(".update-")).length, 0);
    // Still running, and nothing was closed.
    assert.equal((await app.invoke("updates_window_state", { safe: true })).ok, true);
    await app.stop();
    app = undefined;
  });

  // Whoever shapes the feed's answer, without the signing key, offers an older signed
  // release as new: its own version file gives it away before anything is kept.
  it("refuses an older signed release offered as a newer one, and changes nothing", async () => {
    const routesFile = path.join(folder, "routes.json");
    const routes = readFileSync(routesFile, "utf8");
    const feed = Object.keys(JSON.parse(routes)).find((route) => route.startsWith("/releases/"));
    writeFileSync(routesFile, JSON.stringify({
      [feed]: { body: JSON.stringify({ version: "999.0.0", url: `${origin}/rollback.tar`, signature: rollbackSignature }) },
      "/rollback.tar": { file: path.join(folder, "rollback.tar") },
    }));
    const before = filesUnder(path.join(folder, "install"));
    try {
      app = await Kestrovan.start({ binary: installed, env });
      assert.ok((await app.invoke("updates_check")).ok);
      assert.equal((await app.invoke("updates_status")).value.targetVersion, "999.0.0");
      const refused = await app.invoke("updates_download");
      assert.ok(!refused.ok && refused.error.includes("update-download-or-signature"), refused.error);
      const status = (await app.invoke("updates_status")).value;
      assert.equal(status.phase, "error");
      assert.equal(status.error, "update-download-or-signature");
      // Nothing was kept to install, and the installed folder is as it was.
      const install = await app.invoke("updates_install", { closeTabs: true });
      assert.ok(!install.ok && install.error.includes("update-unavailable"), install.error);
      assert.deepEqual(filesUnder(path.join(folder, "install")), before);
      assert.ok(!existsSync(marker()), "the older release was started");
      assert.equal((await app.invoke("updates_window_state", { safe: true })).ok, true);
    } finally {
      writeFileSync(routesFile, routes);
      await app?.stop();
      app = undefined;
    }
  });

  it("finds, downloads with progress, installs and relaunches", async () => {
    app = await Kestrovan.start({ binary: installed, args: ["--test-argument", "two words"], env });
    const checked = await app.invoke("updates_check");
    assert.ok(checked.ok, checked.error);
    const found = await app.invoke("updates_status");
    assert.equal(found.value.phase, "available");
    assert.equal(found.value.targetVersion, "999.0.0");

    // Nothing downloaded yet: nothing to install, and nothing changes.
    const early = await app.invoke("updates_install", { closeTabs: true });
    assert.ok(!early.ok && early.error.includes("update-unavailable"), early.error);

    await app.session.execute(`
      window.__updates = [];
      window.__kestrovanAdapter.listen("updates-changed", (e) => window.__updates.push(e.payload));`);
    const downloaded = await app.invoke("updates_download");
    assert.ok(downloaded.ok, downloaded.error);
    const seen = await app.waitFor("return window.__updates.some((s) => s.phase === 'ready') && window.__updates;");
    const progress = seen.filter((s) => s.phase === "downloading" && s.downloaded > 0);
    assert.ok(progress.length >= 1, "no progress was published");
    assert.ok(progress.every((s, i) => i === 0 || s.downloaded >= progress[i - 1].downloaded));

    // A window with work in it is not closed without the user's consent.
    const unsafe = await app.invoke("updates_window_state", { safe: false });
    assert.equal(unsafe.value, true);
    const refused = await app.invoke("updates_install", { closeTabs: false });
    assert.ok(!refused.ok && refused.error.includes("update-close-work"), refused.error);
    assert.equal((await app.invoke("updates_status")).value.phase, "ready");

    const pids = execFileSync("pgrep", ["-f", installed]).toString().trim().split("\n").map(Number);
    assert.equal(pids.length, 1);
    // The answer may not arrive: the application ends right after it.
    await app.invoke("updates_install", { closeTabs: true }).catch(() => undefined);
    for (let i = 0; i < 150 && !existsSync(marker()); i++) await sleep(100);
    assert.equal(readFileSync(marker(), "utf8"), "999.0.0\n--test-argument\ntwo words\n");
    const stat = existsSync(`/proc/${pids[0]}/stat`) ? readFileSync(`/proc/${pids[0]}/stat`, "utf8") : "";
    assert.ok(stat === "" || / Z /.test(stat), "the old process is still running");
    assert.ok(existsSync(path.join(path.dirname(installed), "payload")), "the folder was not swapped");
    assert.ok(!existsSync(path.join(path.dirname(installed), "web-process")), "the old folder was kept");
  });
});
