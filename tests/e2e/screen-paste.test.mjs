// What is seen and pasted in the real application under Openbox, against a real sshd, in one
// start: focus rings measured on window captures before and after the focus comes, the row
// menu under its button, the About panel's icon, the X primary selection by a real middle
// click (xclip on the other side), the input limit and the paste notice.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { buildWindowTools, captureWindow } from "./lib/captures.mjs";
import { click, fillServerEditor, findWindows, terminalText, typeInTerminal, until, visible, waitForPrompt, xdotool } from "./lib/harness.mjs";
import { screenPoint } from "./lib/pointer.mjs";
import { focusRing, settledCapture, writeCapture } from "./lib/screen-checks.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { PASSWORD, USER, skipReason } from "./lib/sshd.mjs";
import { ENTER } from "./lib/webdriver.mjs";

const rows = `${terminalText} const rows = () => terminalText().split("\\n").map((row) => row.trimEnd());`;

function onDisplay(app, command, args, options = {}) {
  return execFileSync(command, args, { env: { ...process.env, DISPLAY: app.xvfb.display }, encoding: "utf8", ...options });
}

function readSelection(app, selection) {
  try {
    return onDisplay(app, "xclip", ["-o", "-selection", selection], { stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return undefined;
  }
}

// Another program owns the selection; it is there once it reads back.
async function writeSelection(app, text, selection) {
  onDisplay(app, "xclip", ["-i", "-selection", selection], { input: text, stdio: ["pipe", "ignore", "ignore"] });
  await until(() => readSelection(app, selection), (now) => now === text, 10000, `the ${selection} selection to take the text`);
}

describe("what is seen and pasted on the Linux desktop", { skip: skipReason() }, () => {
  let session;
  let app;
  let main;
  let tools;
  let aboutFile;

  before(async () => {
    session = await startServerSession("screen-paste", {
      app: ({ folder }) => {
        aboutFile = path.join(folder, "about.json");
        return { windowManager: true, env: { KESTROVAN_TEST_ABOUT_FILE: aboutFile } };
      },
    });
    app = session.app;
    tools = buildWindowTools(session.folder);
    await app.waitFor(`${visible} return document.visibilityState === "visible" && [...document.querySelectorAll(".session-empty")].some(visible);`);
    [main] = await until(() => findWindows(app, "--onlyvisible", "--name", "^Kestrovan$"), (ids) => ids.length === 1, 15000, "the window");
  });

  after(() => session?.stop());

  it("draws focus rings that differ by 3:1 on the light primary buttons and the disclosure", async () => {
    const measured = {};
    const measure = async (selector, name) => {
      const { pixels, needed } = await focusRing(app, tools, main, selector, { folder: session.folder, name });
      measured[name] = pixels >= needed ? "seen" : `${pixels} of ${needed} pixels at 3:1`;
    };
    await measure(".session-empty .command-button.primary", "new-server");
    await click(app, `${visible} return [...document.querySelectorAll(".session-empty .command-button.primary")].find(visible);`);
    await fillServerEditor(app, { host: "127.0.0.1", port: session.sshd.port, username: USER, password: PASSWORD, name: "kv-ring" });
    await measure(".editor-save-authorization > summary", "save-to-authorizations");
    await click(
      app,
      `${visible} return [...document.querySelectorAll(".server-editor-page form")].find(visible).querySelectorAll(".editor-primary-actions button")[1];`,
    );
    await app.waitFor(`${visible} return [...document.querySelectorAll(".session-verification")].some(visible);`, [], 15000);
    await measure(".session-verification-actions .primary", "trust-and-connect");
    await click(app, `${visible} return [...document.querySelectorAll(".session-verification-actions .primary")].find(visible);`);
    await waitForPrompt(app);
    assert.deepEqual(measured, { "new-server": "seen", "save-to-authorizations": "seen", "trust-and-connect": "seen" });
  });

  it("opens a server's row menu 4 px below its button", async () => {
    const shown = await app.session.execute(`${visible} return visible(document.getElementById("servers-sidebar"));`);
    if (!shown) await click(app, `return document.getElementById("toggle-left-sidebar");`);
    await app.waitFor(`${visible} return [...document.querySelectorAll(".server-row-more")].some(visible);`);
    await click(app, `${visible} const row = [...document.querySelectorAll(".saved-server")].find(visible); return row.querySelector(".server-row-more");`);
    const gap = await app.waitFor(
      `${visible} const menu = [...document.querySelectorAll(".command-menu")].find(visible);
       if (!menu) return null;
       const button = document.querySelector(".saved-server .server-row-more").getBoundingClientRect();
       return { gap: Math.round(menu.getBoundingClientRect().top - button.bottom) };`,
    );
    assert.deepEqual(gap, { gap: 4 });
    xdotool(app, "key", "Escape");
    await app.waitFor(`${visible} return ![...document.querySelectorAll(".command-menu")].some(visible);`);
  });

  it("pastes the primary selection with the middle button, and makes the terminal's selection primary", async () => {
    xdotool(app, "windowactivate", "--sync", main);
    await typeInTerminal(app, `clear${ENTER}`);
    await writeSelection(app, "kv-from-clipboard", "clipboard");
    await writeSelection(app, "kv-from-primary", "primary");
    await typeInTerminal(app, "echo pasted:");
    const point = await screenPoint(
      app,
      main,
      `${visible} const box = [...document.querySelectorAll(".session-terminal .xterm-screen")].find(visible).getBoundingClientRect();
       return { x: box.left + box.width / 2, y: box.top + box.height / 2, innerHeight: window.innerHeight };`,
    );
    xdotool(app, "mousemove", String(point.x), String(point.y), "click", "2");
    await app.waitFor(`${rows} return rows().some((row) => row.endsWith("pasted:kv-from-primary"));`);
    await typeInTerminal(app, ENTER);
    await app.waitFor(`${rows} return rows().includes("pasted:kv-from-primary");`);
    const seen = await app.session.execute(`${rows} return rows().join("\\n");`);
    assert.ok(!seen.includes("kv-from-clipboard"), seen);

    // Select All selects the terminal's text; other programs read it as the primary selection.
    await typeInTerminal(app, `echo kv-selected-$((40 + 2))${ENTER}`);
    await app.waitFor(`${rows} return rows().includes("kv-selected-42");`);
    xdotool(app, "key", "--clearmodifiers", "ctrl+shift+a");
    await until(() => readSelection(app, "primary"), (text) => (text ?? "").includes("kv-selected-42"), 10000, "the terminal's selection as primary");
    assert.equal(readSelection(app, "clipboard"), "kv-from-clipboard");
    // A click ends the selection; the shell still takes keys.
    await typeInTerminal(app, `clear${ENTER}`);
  });

  it("lets the notice about removed control characters leave", async () => {
    const notice = "Control characters were removed from the pasted text.";
    await typeInTerminal(app, `clear${ENTER}`);
    await writeSelection(app, "kv-escaped\u001b[201~\n", "clipboard");
    // A program that asked for bracketed paste reads one line.
    await typeInTerminal(app, `printf '\\033[?2004h%s\\n' RE''ADY; read -r line; printf '\\033[?2004l'; echo "got:$line"${ENTER}`);
    await app.waitFor(`${rows} return rows().includes("READY");`);
    xdotool(app, "windowactivate", "--sync", main);
    xdotool(app, "key", "--clearmodifiers", "ctrl+shift+v");
    // The escape is gone from the line the program read (the echo of the markers aside).
    await app.waitFor(`${rows} return rows().some((row) => row.endsWith("got:kv-escaped[201~"));`);
    const shown = `${visible} return [...document.querySelectorAll(".session-notice")].some((notice) => visible(notice) && notice.textContent === arguments[0]);`;
    await app.waitFor(shown, [notice]);
    // It leaves as the window's notices do, after some seconds; the bound only catches one that stays.
    await app.waitFor(`return !(() => { ${shown} })();`, [notice], 30000);
    // The paste's closing marker came after the line; the shell drops it with the line.
    xdotool(app, "key", "--clearmodifiers", "ctrl+c");
    await waitForPrompt(app);
  });

  it("sends a paste of exactly the input limit whole", async () => {
    const limit = 262144;
    await writeSelection(app, "y".repeat(limit), "clipboard");
    // Without canonical input the line discipline passes every byte; wc counts what came.
    await typeInTerminal(app, `stty -icanon -echo; head -c ${limit} | wc -c; stty sane${ENTER}`);
    // bash switches bracketed paste off while head runs: the bytes come without markers.
    await app.waitFor(`${visible} return [...document.querySelectorAll(".session-terminal")].some(visible);`);
    xdotool(app, "windowactivate", "--sync", main);
    xdotool(app, "key", "--clearmodifiers", "ctrl+shift+v");
    await app.waitFor(`${rows} return rows().includes(arguments[0]);`, [String(limit)], 60000);
    const notices = await app.session.execute(
      `${visible} return [...document.querySelectorAll(".session-notice")].filter(visible).map((notice) => notice.textContent);`,
    );
    assert.deepEqual(notices, []);
  });

  it("shows the application's icon in the About panel", async () => {
    xdotool(app, "windowactivate", "--sync", main);
    xdotool(app, "key", "F10");
    xdotool(app, "key", "Down", "Return");
    const readAbout = () => (existsSync(aboutFile) ? JSON.parse(readFileSync(aboutFile, "utf8")) : undefined);
    await until(readAbout, (value) => value?.visible === true, 10000, "the About panel");
    const [panel] = await until(() => findWindows(app, "--onlyvisible", "--name", "^About Kestrovan$"), (ids) => ids.length === 1, 10000, "the panel's window");
    const capture = await settledCapture(app, tools, panel, path.join(session.folder, "about.ppm"));
    // The icon's 72 px square, centred 18 px below the top: more than the panel's own fill.
    const colours = new Set();
    const left = Math.round((capture.width - 72) / 2);
    for (let y = 18; y < 90; y++) {
      for (let x = left; x < left + 72; x++) {
        const at = (y * capture.width + x) * 3;
        colours.add(capture.pixels.readUIntBE(at, 3));
      }
    }
    xdotool(app, "windowactivate", "--sync", panel);
    xdotool(app, "key", "Escape");
    await until(readAbout, (value) => value?.visible === false, 10000, "the About panel to close");
    if (colours.size <= 2) writeCapture(capture, session.folder, "about.ppm");
    assert.ok(colours.size > 2, `the icon's square holds ${colours.size} colours`);
  });

  it("dims the label of a check box that cannot be changed", async () => {
    await click(app, "return document.getElementById('open-settings');");
    await app.waitFor(`${visible} return visible(document.getElementById("settings-page"));`);
    await click(app, "return document.getElementById('settings-security-link');");
    const label = await app.waitFor(
      `${visible} const box = [...document.querySelectorAll(".security-biometric input[type=checkbox]")].find(visible);
       if (!box) return null;
       const text = box.parentElement.querySelector("span");
       return { disabled: box.disabled, text: text.textContent, opacity: getComputedStyle(text).opacity };`,
    );
    assert.equal(label.disabled, true, "no biometrics under Xvfb");
    assert.equal(label.text, "Unlock with biometrics");
    assert.ok(Number(label.opacity) < 0.6, `opacity ${label.opacity}`);
  });
});
