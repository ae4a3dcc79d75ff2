// The pages of every window end (their web process is killed) or stop answering (it is
// stopped, then continued) while three windows hold four live sessions of a saved server,
// two of them printing. Every window shows its page again with each session back in a tab,
// and the sshd keeps exactly one shell per session: none is left running without a tab,
// and a stall ends none of them. The driver gives up its session when a page crashes or
// hangs, so what follows is seen as a user sees it: through the X pointer and keyboard,
// each shown tab's shell proving itself by writing a file named after its process id.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, describe, it } from "node:test";

import { buildWindowTools, captureWindow } from "./lib/captures.mjs";
import { chooseFromTabMenu, descendants, terminalText, typeInTerminal, until, xdotool } from "./lib/harness.mjs";
import { screenPoint, windowLabels } from "./lib/pointer.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { skipReason } from "./lib/sshd.mjs";
import { ENTER } from "./lib/webdriver.mjs";

const prompt = `${terminalText} return /[$#]\\s*$/.test(terminalText().trimEnd());`;
const tabCount = "return document.querySelectorAll('#terminal-tabs .terminal-tab').length;";
// Prints a growing number five times a second for 6 s. Lines typed meanwhile wait in the
// terminal and run once it ends (^C would be the editing menu's Copy).
const TICKS = "n=0; while [ $n -lt 30 ]; do n=$((n+1)); echo tick $n; sleep 0.2; done";

function commandOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
}

// Where the tab at `arguments[0]` and the shown terminal lie in the page.
const tabPoint = `const box = document.querySelectorAll("#terminal-tabs .terminal-tab .tab-select")[arguments[0]].getBoundingClientRect();
  return { x: box.left + box.width / 2, y: box.top + box.height / 2, innerHeight: window.innerHeight };`;
const terminalPoint = `const box = [...document.querySelectorAll(".session-terminal")].find((each) => each.getClientRects().length > 0).getBoundingClientRect();
  return { x: box.left + box.width / 2, y: box.top + box.height / 2, innerHeight: window.innerHeight };`;

function argumentsOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").filter(Boolean);
  } catch {
    return [];
  }
}

// The process ids of this test's sshd's remote shells: its interactive shells, a login
// shell ("-sh") or the shell a session's start-up script ends in ("sh -i"). A session's
// directory tracker runs a script of its own, never an interactive shell while it lasts.
function shellIds(sshdPid) {
  return descendants(sshdPid)
    .filter((pid) => {
      const args = argumentsOf(pid);
      if (!["sh", "bash", "dash"].includes(commandOf(pid))) return false;
      return (args.length === 1 && args[0].startsWith("-")) || (args.length === 2 && args[1] === "-i");
    })
    .sort((a, b) => a - b);
}

// The web processes that run the application's pages.
const webProcesses = (app) => descendants(app.driver.pid).filter((pid) => commandOf(pid).startsWith("WebKitWebProces"));

describe("a window's page that ends or stops answering", { skip: skipReason() }, () => {
  let session;
  let app;
  let questionFile;
  let marks; // a folder the remote shells write their marks into
  // Each window: its X id, and the screen points of its tabs and of its terminal.
  const windows = [];

  before(async () => {
    session = await startServerSession("page-restart", {
      app: (made) => {
        questionFile = path.join(made.folder, "question");
        return { windowManager: true, env: { KESTROVAN_TEST_QUESTION_FILE: questionFile } };
      },
    });
    app = session.app;
    // A short name: every key typed through X is a chance to lose one.
    marks = mkdtempSync(path.join(tmpdir(), "m"));
    session.scratches.push(marks);
    chmodSync(marks, 0o777);
    await session.openTab({ workingDirectory: "/tmp", name: "restart-server" });
    const labels = [(await windowLabels(app))[0]];
    const ids = [xdotool(app, "getactivewindow").trim()];
    // Two more windows, each with a copy of the session, and a second tab in the first.
    for (let copy = 0; copy < 2; copy++) {
      const known = await windowLabels(app);
      await chooseFromTabMenu(app, ["New window", "Open duplicate in new window"], 0);
      const opened = await until(() => windowLabels(app), (now) => now.length > known.length, 30000, "a new window");
      const label = opened.find((each) => !known.includes(each));
      await app.inWindow(label, () => app.waitFor(prompt, [], 30000));
      labels.push(label);
      ids.push(await until(() => xdotool(app, "getactivewindow").trim(), (id) => !ids.includes(id), 15000, "the new window's focus"));
    }
    await chooseFromTabMenu(app, ["Duplicate tab"], 0);
    await app.waitFor("return document.querySelectorAll('#terminal-tabs .terminal-tab').length === 2;", [], 10000);
    await app.waitFor(prompt, [], 30000);
    for (const [index, label] of labels.entries()) {
      await app.inWindow(label, async () => {
        const tabs = await app.session.execute(tabCount);
        const points = [];
        for (let tab = 0; tab < tabs; tab++) points.push(await screenPoint(app, ids[index], tabPoint, [tab]));
        windows.push({ id: ids[index], tabs: points, terminal: await screenPoint(app, ids[index], terminalPoint) });
      });
    }
    assert.deepEqual(windows.map((each) => each.tabs.length), [2, 1, 1]);
    await until(() => shellIds(session.sshd.daemon.pid).length, (count) => count === 4, 15000, "four remote shells");
  });

  after(() => session?.stop());

  // One session printing in the first window's shown tab, one in the second window's.
  async function startPrinting() {
    for (const label of (await windowLabels(app)).slice(0, 2)) await app.inWindow(label, () => typeInTerminal(app, `${TICKS}${ENTER}`));
  }

  // Selects a tab with the pointer and types into its terminal a command that leaves the
  // shell's mark, on a line of its own.
  function markFromTab(window, tab) {
    const at = (point) => xdotool(app, "mousemove", String(point.x), String(point.y), "click", "1");
    xdotool(app, "windowactivate", "--sync", window.id);
    at(tab);
    at(window.terminal);
    xdotool(app, "sleep", "0.2");
    xdotool(app, "key", "Return");
    xdotool(app, "type", "--delay", "30", `touch ${marks}/$$`);
    xdotool(app, "key", "Return");
  }

  const marked = () => readdirSync(marks).map(Number).sort((a, b) => a - b);

  // The windows as the display shows them, kept beside the other test artifacts.
  function capture(label) {
    const folder = process.env.KESTROVAN_E2E_ARTIFACTS ?? path.resolve("build/e2e-artifacts");
    mkdirSync(folder, { recursive: true });
    const tools = buildWindowTools(marks);
    for (const window of windows) {
      xdotool(app, "windowactivate", "--sync", window.id);
      captureWindow(app, tools, window.id, path.join(folder, `page-restart-${label}-${window.id}.ppm`));
    }
  }

  // A mark from `tab` of `window` within `limitMs`.
  async function markWithin(window, tab, limitMs, label) {
    const before = marked().length;
    await until(
      () => {
        markFromTab(window, tab);
        return sleep(500).then(marked);
      },
      (now) => now.length > before,
      limitMs,
      `a mark from window ${window.id}`,
    ).catch((error) => {
      capture(label);
      throw error;
    });
  }

  // Every window shows its page again within `limitMs` (the shown tab's shell answers, the
  // typing included), then every other tab reaches its shell as well; each shell is reached
  // from exactly one tab, and no other shell runs.
  async function everyShellShown(limitMs, label) {
    for (const name of readdirSync(marks)) rmSync(path.join(marks, name));
    const deadline = Date.now() + limitMs;
    for (const window of windows) await markWithin(window, window.tabs[0], Math.max(1000, deadline - Date.now()), label);
    for (const window of windows) {
      for (const tab of window.tabs.slice(1)) await markWithin(window, tab, 30000, label);
    }
    const shells = shellIds(session.sshd.daemon.pid);
    assert.equal(shells.length, 4);
    assert.deepEqual(marked(), shells);
  }

  it("starts every page again with its sessions when the web process is killed", async () => {
    await startPrinting();
    await sleep(2000);
    const killed = webProcesses(app);
    assert.ok(killed.length > 0);
    for (const pid of killed) process.kill(pid, "SIGKILL");
    // Every window shows its page again, with each session in its tab: 10 s for the pages,
    // and the time the pointer and keys take to reach each window.
    await everyShellShown(15000, "killed");
  });

  it("keeps every session through a page held for 20 s, and asks whether to wait", async () => {
    // The driver's session ended with the crash: the printing starts from the keyboard.
    for (const window of windows.slice(0, 2)) {
      xdotool(app, "windowactivate", "--sync", window.id);
      xdotool(app, "mousemove", String(window.tabs[0].x), String(window.tabs[0].y), "click", "1");
      xdotool(app, "mousemove", String(window.terminal.x), String(window.terminal.y), "click", "1");
      xdotool(app, "type", "--delay", "20", TICKS);
      xdotool(app, "key", "Return");
    }
    const held = webProcesses(app);
    for (const pid of held) process.kill(pid, "SIGSTOP");
    try {
      await sleep(20000);
      assert.equal(shellIds(session.sshd.daemon.pid).length, 4);
      assert.ok(existsSync(questionFile), "the application asked whether to wait");
      assert.match(readFileSync(questionFile, "utf8"), /not responding/);
    } finally {
      for (const pid of held) process.kill(pid, "SIGCONT");
    }
    await everyShellShown(15000, "held");
  });
});
