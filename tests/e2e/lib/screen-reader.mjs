// The accessibility bus as a screen reader sets it up on the application's session bus, and
// what travels on it, read through the AT-SPI bindings (lib/atspi.py).
import { execFileSync, spawn } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";

const helper = path.join(path.dirname(fileURLToPath(import.meta.url)), "atspi.py");
// The system's interpreter: the bindings are its packages.
const python = "/usr/bin/python3";

function busEnv(app) {
  return { ...process.env, DISPLAY: app.xvfb.display, DBUS_SESSION_BUS_ADDRESS: app.dbus.address, HOME: app.home };
}

function setBusProperty(env, name) {
  execFileSync(
    "dbus-send",
    ["--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
      "string:org.a11y.Status", `string:${name}`, "variant:boolean:true"],
    { env, stdio: "ignore" },
  );
}

// Starts the accessibility bus for `app` (as its start's onDisplay) and turns on what a screen
// reader turns on; the launcher, to stop after the application.
export async function startAccessibilityBus(app) {
  const env = busEnv(app);
  const launcher = spawn("/usr/libexec/at-spi-bus-launcher", ["--launch-immediately"], { stdio: "ignore", env });
  for (const deadline = Date.now() + 20000; ; ) {
    try {
      const address = execFileSync(
        "dbus-send",
        ["--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
        { env, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] },
      );
      if (address.includes("unix:")) break;
    } catch {
      // not yet on the bus
    }
    if (Date.now() > deadline) {
      launcher.kill("SIGTERM");
      throw new Error("the accessibility bus never started");
    }
    await sleep(50);
  }
  setBusProperty(env, "IsEnabled");
  setBusProperty(env, "ScreenReaderEnabled");
  return launcher;
}

// Every application on the accessibility bus: { role, name, description, states, children, pid }.
export function accessibilityTree(app) {
  return JSON.parse(execFileSync(python, [helper, "tree"], { env: busEnv(app), encoding: "utf8", maxBuffer: 1 << 26 }));
}

// Runs the first action of the first object with `role` and `name` (a menu item's activation).
export function press(app, role, name) {
  execFileSync(python, [helper, "press", role, name], { env: busEnv(app), encoding: "utf8" });
}

// The boxes ({x, y, width, height}, in their window's coordinates) of the shown objects with
// `role` and `name`.
export function boxes(app, role, name) {
  return JSON.parse(execFileSync(python, [helper, "boxes", role, name], { env: busEnv(app), encoding: "utf8" }));
}

// Every object of `tree` (a list of roots) for which `accept` holds, with its ancestors.
export function findAll(tree, accept, ancestors = []) {
  const found = [];
  for (const node of tree) {
    if (accept(node)) found.push({ node, ancestors });
    found.push(...findAll(node.children, accept, [...ancestors, node]));
  }
  return found;
}

// Listens for the AT-SPI events of `types`; resolves once listening. `events` holds what came;
// waitFor(accept) the first event for which `accept` holds; stop() ends the listener.
export async function listenForEvents(app, types) {
  const child = spawn(python, [helper, "listen", ...types], { stdio: ["pipe", "pipe", "inherit"], env: busEnv(app) });
  const events = [];
  let ready;
  const started = new Promise((resolve, reject) => {
    ready = resolve;
    child.on("exit", (code) => reject(new Error(`the event listener exited with ${code}`)));
  });
  let text = "";
  child.stdout.on("data", (chunk) => {
    text += chunk.toString();
    let end;
    while ((end = text.indexOf("\n")) >= 0) {
      const event = JSON.parse(text.slice(0, end));
      text = text.slice(end + 1);
      if (event.type === "ready") ready();
      else events.push(event);
    }
  });
  await started;
  return {
    events,
    async waitFor(accept, timeoutMs = 15000, what = "an event") {
      for (const deadline = Date.now() + timeoutMs; ; ) {
        const found = events.find(accept);
        if (found) return found;
        if (Date.now() > deadline)
          throw new Error(`timed out waiting for ${what}; seen ${JSON.stringify(events.slice(-20))}`);
        await sleep(50);
      }
    },
    stop() {
      child.stdin.end();
      child.kill("SIGTERM");
    },
  };
}
