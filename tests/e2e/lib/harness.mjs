// Starts the real application under Xvfb, driven through WebKitWebDriver, with its
// own empty data folders. Page script reaches the shell adapter the page exposes to
// a test driver.
import { spawn } from "node:child_process";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { after } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { WebDriverSession } from "./webdriver.mjs";

export const binary = process.env.KESTROVAN_BINARY ?? path.resolve("build/app/kestrovan");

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

// Starts Xvfb on a free display and resolves with its number.
export function startXvfb() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "pipe", "pipe"],
    });
    let text = "";
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk.toString();
      if (text.includes("\n")) resolve({ process: xvfb, display: `:${text.trim()}` });
    });
    xvfb.on("error", reject);
    xvfb.on("exit", (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
}

// Openbox on the display; resolves once it manages the screen.
export async function startWindowManager(display) {
  const manager = spawn("openbox", ["--sm-disable"], { stdio: "ignore", env: { ...process.env, DISPLAY: display } });
  // Ready once it says which hints it keeps, the active window among them; a loaded machine
  // may take seconds, and a test that goes on without it meets a display with no manager.
  for (const deadline = Date.now() + 120000; Date.now() < deadline; ) {
    if (manager.exitCode !== null || manager.signalCode !== null) throw new Error("the window manager exited at start");
    try {
      const supported = execFileSync("xprop", ["-root", "_NET_SUPPORTED"], {
        env: { ...process.env, DISPLAY: display },
        encoding: "utf8",
      });
      if (supported.includes("_NET_ACTIVE_WINDOW")) return manager;
    } catch {
      // not yet
    }
    await sleep(50);
  }
  manager.kill("SIGTERM");
  throw new Error("the window manager never became ready");
}

// Waits until the system prompter shows its dialog on the application's display; false after
// `timeoutMs`.
export async function waitForKeyringPrompt(app, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    try {
      if (xdotool(app, "search", "--onlyvisible", "--class", "gcr-prompter").trim()) return true;
    } catch {
      // none shown yet: xdotool fails when nothing matches
    }
    await sleep(100);
  }
  return false;
}

// Runs xdotool on the application's display; its standard output.
export function xdotool(app, ...args) {
  return execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: app.xvfb.display }, encoding: "utf8" });
}

// The X ids of the windows `xdotool search` finds with `criteria`. Its walk of the window
// tree fails with BadWindow when a window goes away under it; the walk then starts again.
export function findWindows(app, ...criteria) {
  for (let walk = 1; ; walk++) {
    try {
      return xdotool(app, "search", ...criteria).trim().split("\n").filter(Boolean);
    } catch (error) {
      if (walk === 5 || !`${error.stderr ?? ""} ${error.message}`.includes("BadWindow")) throw error;
    }
  }
}

// The shown windows whose name matches `name` (the main windows by default); none while
// nothing matches yet.
export function shownWindows(app, name = "^Kestrovan$") {
  try {
    return findWindows(app, "--onlyvisible", "--name", name);
  } catch {
    return [];
  }
}

// The application's one main window, once it is shown.
export async function mainWindow(app) {
  return (await until(() => shownWindows(app), (ids) => ids.length === 1, 15000, "the window"))[0];
}

// Shows a sidebar (unless shown) through its toolbar button.
export async function showSidebar(app, toggle, sidebar) {
  const shown = await app.session.execute(`${visible} return visible(document.getElementById(arguments[0]));`, [sidebar]);
  if (!shown) await click(app, "return document.getElementById(arguments[0]);", [toggle]);
  await app.waitFor(`${visible} return visible(document.getElementById(arguments[0]));`, [sidebar]);
}

// A private session bus for the run, and on it an unlocked gnome-keyring as the Secret
// Service (unless the test asks for none), so nothing ever prompts for a keyring password.
// "locked" starts it without a login keyring, as on a fresh desktop session: its first
// store asks the system prompter for a new keyring password.
export async function startSessionBus(home, withSecretService) {
  const run = path.join(home, "run");
  mkdirSync(run, { recursive: true, mode: 0o700 });
  const config = path.join(home, "bus.conf");
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=${run}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n`,
  );
  const bus = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--nosyslog", "--print-address=1"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const address = await new Promise((resolve, reject) => {
    let text = "";
    bus.stdout.on("data", (chunk) => {
      text += chunk.toString();
      if (text.includes("\n")) resolve(text.trim());
    });
    bus.on("exit", (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, HOME: home, XDG_RUNTIME_DIR: run };
  let keyring = null;
  if (withSecretService) {
    const unlocked = withSecretService !== "locked";
    keyring = spawn("gnome-keyring-daemon", ["--foreground", ...(unlocked ? ["--unlock"] : []), "--components=secrets"], {
      stdio: ["pipe", "ignore", "ignore"],
      env,
    });
    keyring.stdin.end(unlocked ? "e2e-login-password" : "");
    for (let i = 0; i < 200; i++) {
      try {
        const owner = execFileSync(
          "dbus-send",
          ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
           "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
          { env, encoding: "utf8" },
        );
        if (owner.includes("boolean true")) break;
      } catch {
        // the bus is still starting
      }
      await sleep(25);
    }
  }
  return { bus, keyring, address, run };
}

async function waitForDriver(base) {
  for (let i = 0; i < 100; i++) {
    try {
      const response = await fetch(`${base}/status`);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await sleep(100);
  }
  throw new Error("WebKitWebDriver did not start");
}

// The driver lists every page, the spare window's too: a window made ahead of need for the
// next tab moved into a new window, which no user sees until a move claims it. Tests see the
// windows a user has: a page not yet loaded, or an unclaimed spare's, is left out.
const SPARE = `const info = window.__KESTROVAN__;
  return !info || (info.spare === true && !document.documentElement.hasAttribute("data-claimed"));`;

function hideSpareWindows(session) {
  const all = session.windowHandles.bind(session);
  session.allWindowHandles = all;
  session.windowHandles = async () => {
    const current = await session.command("GET", "/window").catch(() => undefined);
    const shown = [];
    for (const handle of await all()) {
      try {
        await session.switchToWindow(handle);
        if (!(await session.execute(SPARE))) shown.push(handle);
      } catch {
        // A window that went away meanwhile.
      }
    }
    if (current) await session.switchToWindow(current).catch(() => undefined);
    return shown;
  };
}

// Every application a test file started and has not stopped. A test that fails before its
// own stop would leave a display, a bus and a driver that keep the file's process alive;
// they go once the file's tests end. Scripts run outside the test runner stop their own.
const started = new Set();
if (process.env.NODE_TEST_CONTEXT)
  after(async () => {
    for (const app of started) await app.stop().catch((error) => console.error(`stopping a leftover application: ${error}`));
  });

export class Kestrovan {
  // options.env: extra environment of the application; options.home: reuse a home folder;
  // options.secretService: false runs without a system key store, "locked" with a keyring
  // that has no login keyring yet (the system prompter then runs on the display);
  // options.binary: what the driver starts in place of the application (a wrapper around
  // it, say); options.args: its arguments; options.windowManager: true runs Openbox on the
  // display, for focus and stacking; options.onDisplay(app): called once the display and
  // bus are up, before the application starts.
  static async start(options = {}) {
    const app = new Kestrovan();
    started.add(app);
    app.home = options.home ?? mkdtempSync(path.join(tmpdir(), "kestrovan-e2e-"));
    app.ownsHome = options.home === undefined;
    app.dbus = await startSessionBus(app.home, options.secretService ?? true);
    app.xvfb = await startXvfb();
    if (options.windowManager) app.windowManager = await startWindowManager(app.xvfb.display);
    if (options.secretService === "locked") {
      app.prompter = spawn("/usr/libexec/gcr-prompter", [], {
        stdio: "ignore",
        env: { ...process.env, DISPLAY: app.xvfb.display, DBUS_SESSION_BUS_ADDRESS: app.dbus.address, HOME: app.home,
          XDG_RUNTIME_DIR: app.dbus.run },
      });
    }
    await options.onDisplay?.(app);
    const port = await freePort();
    app.base = `http://127.0.0.1:${port}`;
    app.driver = spawn("WebKitWebDriver", [`--port=${port}`], {
      stdio: ["ignore", "inherit", "inherit"],
      env: {
        ...process.env,
        DISPLAY: app.xvfb.display,
        HOME: app.home,
        DBUS_SESSION_BUS_ADDRESS: app.dbus.address,
        XDG_RUNTIME_DIR: app.dbus.run,
        XDG_DATA_HOME: path.join(app.home, "data"),
        XDG_CONFIG_HOME: path.join(app.home, "config"),
        XDG_CACHE_HOME: path.join(app.home, "cache"),
        KESTROVAN_AUTOMATION: "1",
        ...(options.env ?? {}),
      },
    });
    await waitForDriver(app.base);
    app.session = await WebDriverSession.create(app.base, {
      "webkitgtk:browserOptions": { binary: options.binary ?? binary, args: options.args ?? [] },
    });
    hideSpareWindows(app.session);
    await app.waitForAdapter();
    return app;
  }

  // Waits until the page's adapter is there (the page has loaded its main script).
  async waitForAdapter() {
    for (let i = 0; i < 200; i++) {
      const ready = await this.session.execute("return !!window.__kestrovanAdapter;");
      if (ready) return;
      await sleep(50);
    }
    throw new Error("the page never exposed its adapter");
  }

  // Calls a command from the page; resolves {ok, value} or {ok: false, error}.
  invoke(command, args = {}) {
    return this.session.executeAsync(
      `const [command, args, done] = arguments;
       window.__kestrovanAdapter.invoke(command, args).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error: String(error) }));`,
      [command, args],
    );
  }

  // Runs `fn` in the window with the given label, then returns to the first window.
  async inWindow(label, fn) {
    const first = await this.session.command("GET", "/window");
    for (const handle of await this.session.windowHandles()) {
      await this.session.switchToWindow(handle);
      const here = await this.session.execute("return window.__KESTROVAN__ && window.__KESTROVAN__.label;");
      if (here === label) {
        try {
          return await fn();
        } finally {
          await this.session.switchToWindow(first);
        }
      }
    }
    await this.session.switchToWindow(first);
    throw new Error(`no window labelled ${label}`);
  }

  // Waits until `script` (returning a value) returns something truthy.
  async waitFor(script, args = [], timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.session.execute(script, args);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for: ${script}`);
      await sleep(50);
    }
  }

  async saveScreenshot(name) {
    const folder = process.env.KESTROVAN_E2E_ARTIFACTS ?? path.resolve("build/e2e-artifacts");
    mkdirSync(folder, { recursive: true });
    const png = await this.session.screenshot();
    const file = path.join(folder, name);
    writeFileSync(file, Buffer.from(png, "base64"));
    return file;
  }

  async stop() {
    // The application and its web processes run below the driver and may still write into
    // the home folder (shader caches) after the session ends: wait for them to go first.
    started.delete(this);
    const below = this.driver?.pid ? descendants(this.driver.pid) : [];
    await this.session?.delete();
    this.driver?.kill("SIGTERM");
    this.windowManager?.kill("SIGTERM");
    this.prompter?.kill("SIGTERM");
    this.xvfb?.process.kill("SIGTERM");
    this.dbus?.keyring?.kill("SIGTERM");
    this.dbus?.bus.kill("SIGTERM");
    await sleep(100);
    for (const deadline = Date.now() + 10000; below.some(running) && Date.now() < deadline; ) await sleep(50);
    for (const pid of below.filter(running)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // Gone in the meantime.
      }
    }
    if (this.ownsHome) rmSync(this.home, { recursive: true, force: true });
  }
}

// Page-script snippets for tests that drive the page as a user does: `visible(el)` tells
// whether an element is shown; `terminalText()` reads the shown terminal's rows.
export const visible = "const visible = (el) => !!el && el.getClientRects().length > 0;";
export const terminalText = `${visible}
  const terminalText = () => {
    const rows = [...document.querySelectorAll(".session-terminal .xterm-rows")].find(visible);
    return rows ? [...rows.children].map((row) => row.textContent.replace(/\\u00a0/g, " ")).join("\\n") : "";
  };`;

// Fills the shown server editor's connection fields and login password.
export async function fillServerEditor(app, { host, port, username, password, name }) {
  await app.waitFor(`${visible} return [...document.querySelectorAll(".server-editor-page form")].some(visible);`);
  await app.session.execute(
    `${visible} const [values, password] = arguments;
     const form = [...document.querySelectorAll(".server-editor-page form")].find(visible);
     const set = (input, value) => {
       input.focus();
       input.value = value;
       input.dispatchEvent(new Event("input", { bubbles: true }));
     };
     for (const [name, value] of Object.entries(values)) set(form.querySelector("[name=" + name + "]"), value);
     set(form.querySelector(".editor-auth-row input[type=password]"), password);`,
    [{ host, port: String(port), username, ...(name === undefined ? {} : { name }) }, password],
  );
}

// Types into the shown terminal through its own keyboard input.
export async function typeInTerminal(app, text) {
  const input = await app.session.elementFrom(
    `${visible} const terminal = [...document.querySelectorAll(".session-terminal")].find(visible);
     return terminal ? terminal.querySelector(".xterm-helper-textarea") : null;`,
  );
  if (!input) throw new Error("no terminal is shown");
  await app.session.sendKeys(input, text);
}

// Opens a terminal tab to the test sshd from the first tab's "New server" editor (with a
// start-up directory when given), trusts the host key and waits for the shell's first prompt
// (keys typed before it would be dropped; `prompt` false for a shell that shows none). With
// `name` the server is saved under it and connected, and keeps its password for a
// reconnection.
export async function openTerminalTab(app, { port, username, password, workingDirectory, name, prompt = true }) {
  await app.waitFor(`${visible} return [...document.querySelectorAll(".session-empty")].some(visible);`);
  await app.session.click(
    await app.session.elementFrom(
      `${visible} return [...document.querySelectorAll(".session-empty")].find(visible)
         .querySelectorAll(".session-empty-actions button")[1];`,
    ),
  );
  await fillServerEditor(app, { host: "127.0.0.1", port, username, password, name });
  if (workingDirectory !== undefined) {
    await app.session.execute(
      `${visible} const form = [...document.querySelectorAll(".server-editor-page form")].find(visible);
       const input = form.querySelector("[name=workingDirectory]");
       input.value = arguments[0];
       input.dispatchEvent(new Event("input", { bubbles: true }));`,
      [workingDirectory],
    );
  }
  await app.session.click(
    await app.session.elementFrom(
      `${visible} const actions = [...document.querySelectorAll(".server-editor-page form")].find(visible)
         .querySelector(".editor-primary-actions");
       return arguments[0] ? actions.querySelectorAll("button")[1] : actions.querySelector("button[type=submit]");`,
      [name !== undefined],
    ),
  );
  await app.waitFor(`${visible} return [...document.querySelectorAll(".session-verification")].some(visible);`, [], 15000);
  await app.session.click(
    await app.session.elementFrom(
      `${visible} return [...document.querySelectorAll(".session-verification")].find(visible)
         .querySelector(".session-verification-actions .primary");`,
    ),
  );
  if (prompt) await waitForPrompt(app);
}

// Waits for the active terminal's shell prompt: keys typed while a session connects are
// not sent, so a test types only once the shell asks.
export async function waitForPrompt(app, timeoutMs = 30000) {
  await app.waitFor(`${terminalText} return /[$#]\\s*$/.test(terminalText().trimEnd());`, [], timeoutMs);
}

// Shows the servers sidebar (unless shown) and clicks the connect button of the server `name`.
export async function connectFromSidebar(app, name) {
  // The layout (sidebar shown or not) is restored once the page has drawn it.
  await app.waitFor(`return document.getElementById("toggle-left-sidebar")?.hasAttribute("aria-pressed");`);
  const shown = await app.session.execute(`${visible} return visible(document.getElementById("servers-sidebar"));`);
  if (!shown) await app.session.click(await app.session.elementFrom(`return document.getElementById("toggle-left-sidebar");`));
  const connect = await app.waitFor(
    `${visible} const [name] = arguments;
     const row = [...document.querySelectorAll("#servers-sidebar .saved-server")]
       .find((entry) => visible(entry) && entry.querySelector(".command-label").textContent === name);
     return row ? row.querySelector(".server-connect") : null;`,
    [name],
  );
  await app.session.click(connect);
}

// Clicks the element that `script` returns.
export async function click(app, script, args = []) {
  await app.session.click(await app.session.elementFrom(script, args));
}

// Opens the context menu of the tab at `tabIndex` in the strip, or of the active tab.
export async function openTabMenu(app, tabIndex) {
  await app.session.execute(
    `const [index] = arguments;
     const tab = index === null ? document.querySelector("#terminal-tabs .terminal-tab.active")
       : document.querySelectorAll("#terminal-tabs .terminal-tab")[index];
     const box = tab.getBoundingClientRect();
     tab.querySelector(".tab-select").dispatchEvent(new MouseEvent("contextmenu",
       { bubbles: true, cancelable: true, clientX: box.left + 10, clientY: box.bottom - 4 }));`,
    [tabIndex ?? null],
  );
}

// Chooses the shown menu item whose text holds `label` (a submenu's item opens it).
export async function chooseMenuItem(app, label) {
  const item = await app.waitFor(
    `${visible} return [...document.querySelectorAll(".tab-context-menu .tab-menu-item")]
       .find((item) => visible(item) && item.textContent.includes(arguments[0])) ?? null;`,
    [label],
  );
  await app.session.click(item);
}

// Calls `read` (in the test) every 100 ms until `accept` takes its value; that value.
export async function until(read, accept, timeoutMs = 15000, what = "a condition") {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (accept(value)) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; last seen ${JSON.stringify(value)}`);
    await sleep(100);
  }
}

// Opens a tab's menu (the active tab's without `tabIndex`) and chooses along `labels`,
// submenus first: ["New window", "Move tab to new window"].
export async function chooseFromTabMenu(app, labels, tabIndex) {
  await openTabMenu(app, tabIndex);
  for (const label of labels) await chooseMenuItem(app, label);
}

export function descendants(pid) {
  const found = [];
  const walk = (parent) => {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${parent}/task`);
    } catch {
      return;
    }
    for (const task of tasks) {
      let children = "";
      try {
        children = readFileSync(`/proc/${parent}/task/${task}/children`, "utf8");
      } catch {
        continue;
      }
      for (const child of children.split(" ").filter(Boolean).map(Number)) {
        found.push(child);
        walk(child);
      }
    }
  };
  walk(pid);
  return found;
}

// A zombie has exited: it writes nothing more.
function running(pid) {
  const status = `/proc/${pid}/stat`;
  if (!existsSync(status)) return false;
  try {
    return readFileSync(status, "utf8").split(") ")[1]?.[0] !== "Z";
  } catch {
    return false;
  }
}
