// A start that stops before the first window, launched from a desktop entry as the desktop's
// menu launches it: the sentence that says why shows in a message window on the display (its
// button in the menu's language) as well as on standard error, and the process ends with its
// status once the user closed the window.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

import { binary, startXvfb } from "./lib/harness.mjs";

const IDENTIFIER = "com.orlenz.kestrovan";
// Debian's own Python, which has the accessibility bindings.
const PYTHON = "/usr/bin/python3";
const MESSAGE_WINDOW = path.join(path.dirname(fileURLToPath(import.meta.url)), "tools", "message-window.py");
// The unprivileged account every system has: the owner of the planted file.
const NOBODY = 65534;

function skipReason() {
  if (process.getuid?.() !== 0) return "needs root to give a file to another user";
  return false;
}

// A session bus that starts the accessibility bus on demand, as a desktop session's does.
function startSessionBus(env) {
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--nosyslog", "--print-address=1"], {
    stdio: ["ignore", "pipe", "inherit"],
    env,
  });
  return new Promise((resolve, reject) => {
    let text = "";
    bus.stdout.on("data", (chunk) => {
      text += chunk.toString();
      if (text.includes("\n")) resolve({ process: bus, address: text.trim() });
    });
    bus.on("exit", (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
}

async function until(read, what, timeoutMs = 60000) {
  for (const deadline = Date.now() + timeoutMs; Date.now() < deadline; ) {
    const value = read();
    if (value) return value;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

describe("a start that stops before the first window", { skip: skipReason() }, () => {
  const home = mkdtempSync(path.join(tmpdir(), "kestrovan-start-stop-"));
  const running = [];
  after(() => {
    for (const child of running) child.kill("SIGTERM");
    rmSync(home, { recursive: true, force: true });
  });

  it("shows why in a message window when started from the desktop's menu", async () => {
    // Another user's file in the data folder: the start stops rather than use it.
    const data = path.join(home, "data", IDENTIFIER);
    mkdirSync(data, { recursive: true, mode: 0o700 });
    const planted = path.join(data, "known-hosts.json");
    writeFileSync(planted, "{}");
    chownSync(planted, NOBODY, NOBODY);
    const sentence =
      `Unable to protect Kestrovan's data: ${planted} belongs to another user, who may have changed what ` +
      "is in it. Kestrovan does not use it: move it away or make it yours, then start Kestrovan again.";

    const run = path.join(home, "run");
    mkdirSync(run, { mode: 0o700 });
    const xvfb = await startXvfb();
    running.push(xvfb.process);
    const env = {
      PATH: process.env.PATH,
      HOME: home,
      XDG_RUNTIME_DIR: run,
      XDG_DATA_HOME: path.join(home, "data"),
      DISPLAY: xvfb.display,
      // The menu speaks German: so does the window's button.
      LANGUAGE: "de",
    };
    const bus = await startSessionBus(env);
    running.push(bus.process);
    env.DBUS_SESSION_BUS_ADDRESS = bus.address;

    // The entry starts the program through a script that keeps its status and its
    // standard error, which the desktop would drop.
    const status = path.join(home, "status");
    const stderr = path.join(home, "stderr");
    const script = path.join(home, "kestrovan.sh");
    writeFileSync(script, `#!/bin/sh\n"${binary}" 2>"${stderr}"\necho $? >"${status}"\n`, { mode: 0o755 });
    const entry = path.join(home, "kestrovan.desktop");
    writeFileSync(entry, `[Desktop Entry]\nType=Application\nName=Kestrovan\nExec=${script}\n`);
    const read = () => JSON.parse(execFileSync(PYTHON, [MESSAGE_WINDOW, "read"], { env, encoding: "utf8" }));
    // The accessibility bus runs before the program starts, as in a desktop session: a
    // program that finds none at its start never shows itself there.
    assert.equal(read(), null);
    execFileSync("gio", ["launch", entry], { env, stdio: "inherit" });

    const shown = await until(read, "the message window");
    assert.deepEqual(shown, { text: [sentence], buttons: ["Kestrovan beenden"] });
    assert.equal(existsSync(status), false, "the process ended before the window was closed");
    assert.equal(readFileSync(stderr, "utf8").trim(), sentence);

    execFileSync(PYTHON, [MESSAGE_WINDOW, "press", "Kestrovan beenden"], { env });
    await until(() => existsSync(status) && readFileSync(status, "utf8").trim(), "the process to end", 30000);
    assert.equal(readFileSync(status, "utf8").trim(), "101");
  });
});
