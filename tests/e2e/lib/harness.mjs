// Starts the real application under Xvfb, driven through WebKitWebDriver, with its
// own empty data folders. Page script reaches the shell adapter the page exposes to
// a test driver.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { WebDriverSession } from "./webdriver.mjs";

const binary = process.env.KESTROVAN_BINARY ?? path.resolve("build/app/kestrovan");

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
function startXvfb() {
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

export class Kestrovan {
  // options.env: extra environment of the application; options.dataHome: reuse a data folder.
  static async start(options = {}) {
    const app = new Kestrovan();
    app.home = options.home ?? mkdtempSync(path.join(tmpdir(), "kestrovan-e2e-"));
    app.ownsHome = options.home === undefined;
    app.xvfb = await startXvfb();
    const port = await freePort();
    app.base = `http://127.0.0.1:${port}`;
    app.driver = spawn("WebKitWebDriver", [`--port=${port}`], {
      stdio: ["ignore", "inherit", "inherit"],
      env: {
        ...process.env,
        DISPLAY: app.xvfb.display,
        HOME: app.home,
        XDG_DATA_HOME: path.join(app.home, "data"),
        XDG_CONFIG_HOME: path.join(app.home, "config"),
        XDG_CACHE_HOME: path.join(app.home, "cache"),
        KESTROVAN_AUTOMATION: "1",
        ...(options.env ?? {}),
      },
    });
    await waitForDriver(app.base);
    app.session = await WebDriverSession.create(app.base, {
      "webkitgtk:browserOptions": { binary, args: [] },
    });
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

  async stop() {
    await this.session?.delete();
    this.driver?.kill("SIGTERM");
    this.xvfb?.process.kill("SIGTERM");
    await sleep(100);
    if (this.ownsHome) rmSync(this.home, { recursive: true, force: true });
  }
}
