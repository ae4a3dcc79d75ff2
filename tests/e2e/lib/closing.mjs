// Closing the application's windows as the desktop does, and learning how the application
// then ended: the driver starts a wrapper in its place and learns nothing of that itself.
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

const toolSource = new URL("../tools/close-windows.c", import.meta.url).pathname;

// Builds into `folder` the tool that asks the given windows (or every top-level window) to
// close; returns its path.
export function buildCloseWindows(folder) {
  const tool = path.join(folder, "close-windows");
  execFileSync("cc", ["-O1", "-o", tool, toolSource, "-lX11"]);
  return tool;
}

// Runs the tool on the application's display; returns how many windows it asked.
export function closeWindows(app, tool, ids = []) {
  return Number(execFileSync(tool, ids, { env: { ...process.env, DISPLAY: app.xvfb.display } }).toString());
}

// A wrapper to start in place of `binary` that writes its exit status into `folder`.
export function exitRecorder(folder, binary) {
  const statusFile = path.join(folder, "status");
  const wrapper = path.join(folder, "kestrovan");
  writeFileSync(wrapper, `#!/bin/sh\n"${binary}" "$@"\necho $? > "${statusFile}"\n`);
  chmodSync(wrapper, 0o755);
  return {
    wrapper,
    // The exit status once the application has ended, or null if it still runs after `limit` ms.
    async ended(limit = 20000) {
      for (let waited = 0; waited < limit && !existsSync(statusFile); waited += 100) await sleep(100);
      return existsSync(statusFile) ? readFileSync(statusFile, "utf8").trim() : null;
    },
  };
}
