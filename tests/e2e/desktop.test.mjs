// The application as a Linux desktop expects it, in the real application under Openbox with
// keys pressed on the X display: where a second window opens, the windows' icon, F10 and the
// menu shortcuts, and the system clipboard in a terminal tab against a real sshd.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import {
  chooseFromTabMenu,
  findWindows,
  terminalText,
  typeInTerminal,
  until,
  visible,
  xdotool,
} from "./lib/harness.mjs";
import { screenPoint } from "./lib/pointer.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { skipReason } from "./lib/sshd.mjs";
import { ENTER } from "./lib/webdriver.mjs";

// The application's shown windows with this name (the About panel has another).
function shown(app, name = "^Kestrovan$") {
  try {
    return findWindows(app, "--onlyvisible", "--name", name);
  } catch {
    return []; // nothing matches, or a window went away during the search
  }
}

function geometry(app, id) {
  const text = xdotool(app, "getwindowgeometry", "--shell", id);
  const value = (key) => Number(new RegExp(`${key}=(-?\\d+)`).exec(text)[1]);
  return { x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
}

function onDisplay(app, command, args, options = {}) {
  return execFileSync(command, args, { env: { ...process.env, DISPLAY: app.xvfb.display }, encoding: "utf8", ...options });
}

// The system clipboard (or another selection) as another program sees it; undefined while
// nobody offers text.
function readClipboard(app, selection = "clipboard") {
  try {
    return onDisplay(app, "xclip", ["-o", "-selection", selection], { stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return undefined;
  }
}

// Another program puts text on the clipboard (or the primary selection): xclip leaves a
// process behind that takes it and serves it, so the text is there once it reads back.
async function writeClipboard(app, text, selection = "clipboard") {
  onDisplay(app, "xclip", ["-i", "-selection", selection], { input: text, stdio: ["pipe", "ignore", "ignore"] });
  await until(() => readClipboard(app, selection), (now) => now === text, 10000, `the ${selection} selection to take the text`);
}

function readJson(file) {
  try {
    return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : undefined;
  } catch {
    return undefined;
  }
}

// The shown terminal's rows, each without its trailing blanks.
const rows = `${terminalText} const rows = () => terminalText().split("\\n").map((row) => row.trimEnd());`;

describe("the Linux desktop's conventions", { skip: skipReason() }, () => {
  let session;
  let app;
  let main;
  let second;
  let aboutFile;

  before(async () => {
    session = await startServerSession("desktop", {
      app: ({ folder }) => {
        aboutFile = path.join(folder, "about.json");
        return { windowManager: true, env: { KESTROVAN_TEST_ABOUT_FILE: aboutFile } };
      },
    });
    app = session.app;
    await app.waitFor(`${visible} return document.visibilityState === "visible" && [...document.querySelectorAll(".session-empty")].some(visible);`);
    main = (await until(() => shown(app), (ids) => ids.length === 1, 15000, "the first window"))[0];
  });

  after(() => session?.stop());

  it("opens a duplicate's window 32 px right of and below the first, at the first window's size", async () => {
    const first = geometry(app, main);
    await chooseFromTabMenu(app, ["New window", "Open duplicate in new window"]);
    [second] = await until(() => shown(app).filter((id) => id !== main), (ids) => ids.length === 1, 20000, "the new window");
    assert.deepEqual(geometry(app, second), { x: first.x + 32, y: first.y + 32, width: first.width, height: first.height });
  });

  it("shows the application's icon on every window", () => {
    for (const id of [main, second]) assert.match(onDisplay(app, "xprop", ["-id", id, "_NET_WM_ICON"]), /Icon \(32 x 32\)/);
  });

  it("closes the focused window, and only that one, with the menu's Close Window", async () => {
    xdotool(app, "windowactivate", "--sync", second);
    // The File menu follows the application menu; Close Window is its first item.
    xdotool(app, "key", "F10");
    xdotool(app, "key", "Right", "Down", "Return");
    await until(() => shown(app), (ids) => ids.length === 1 && ids[0] === main, 10000, "the second window to close");
  });

  it("opens the first menu with F10 while the page has the keyboard", async () => {
    xdotool(app, "windowactivate", "--sync", main);
    assert.equal(await app.session.execute("return document.hasFocus();"), true);
    xdotool(app, "key", "F10");
    // The application menu's first item is "About Kestrovan".
    xdotool(app, "key", "Down", "Return");
    await until(() => readJson(aboutFile), (value) => value?.visible === true, 10000, "the About panel");
    const [panel] = await until(() => shown(app, "^About Kestrovan$"), (ids) => ids.length === 1, 10000, "the panel's window");
    xdotool(app, "windowactivate", "--sync", panel);
    xdotool(app, "key", "Escape");
    await until(() => readJson(aboutFile), (value) => value?.visible === false, 10000, "the About panel to close");
  });

  it("toggles full screen with F11", async () => {
    xdotool(app, "windowactivate", "--sync", main);
    const window = geometry(app, main);
    xdotool(app, "key", "F11");
    await until(() => geometry(app, main), (now) => now.width === 1920 && now.height === 1080, 10000, "full screen");
    xdotool(app, "key", "F11");
    await until(() => geometry(app, main), (now) => now.width === window.width && now.height === window.height, 10000, "the window again");
  });

  it("copies and pastes with Ctrl+Shift+C and V, and leaves Ctrl+C, V, W and Q to the shell", async () => {
    await session.openTab();
    await typeInTerminal(app, `exec bash --norc --noprofile${ENTER}`);
    await typeInTerminal(app, `PS1='$ '; echo kv-copy-$((6 * 7))${ENTER}`);
    await app.waitFor(`${rows} return rows().includes("kv-copy-42");`);
    xdotool(app, "windowactivate", "--sync", main);

    // Select the output with a double click, copy it, and another program finds it.
    const wordPoint = `${visible} const rows = [...document.querySelectorAll(".session-terminal .xterm-rows")].find(visible);
      const row = rows && [...rows.children].find((row) => row.textContent.replace(/\\u00a0/g, " ").trimEnd() === "kv-copy-42");
      if (!row) return null;
      const box = row.getBoundingClientRect();
      return { x: box.left + 20, y: box.top + box.height / 2, innerHeight: window.innerHeight };`;
    await app.waitFor(wordPoint);
    const word = await screenPoint(app, main, wordPoint);
    xdotool(app, "mousemove", String(word.x), String(word.y), "click", "--repeat", "2", "--delay", "80", "1");
    xdotool(app, "key", "--clearmodifiers", "ctrl+shift+c");
    await until(() => readClipboard(app), (text) => text === "kv-copy-42", 10000, "the copied text on the clipboard");

    // Pasted back into the shell.
    await typeInTerminal(app, "echo pasted:");
    xdotool(app, "key", "--clearmodifiers", "ctrl+shift+v");
    await typeInTerminal(app, ENTER);
    await app.waitFor(`${rows} return rows().includes("pasted:kv-copy-42");`);

    // Ctrl+W in bash deletes the word before the cursor.
    await typeInTerminal(app, "echo kv-one kv-two");
    xdotool(app, "key", "--clearmodifiers", "ctrl+w");
    await typeInTerminal(app, ENTER);
    await app.waitFor(`${rows} return rows().includes("kv-one");`);
    assert.equal(await app.session.execute(`${rows} return rows().includes("kv-one kv-two");`), false);

    // The bytes that arrive: the paste bracketed (the program asked for it), then the four keys.
    await writeClipboard(app, "ab");
    await typeInTerminal(
      app,
      `printf '\\033[?2004h'; stty raw -echo; printf '%s%s\\r\\n' RE ADY; head -c 18 | od -An -tx1 | tr -d '\\n'; stty sane; printf '\\033[?2004l\\n'${ENTER}`,
    );
    await app.waitFor(`${rows} return rows().includes("READY");`);
    xdotool(app, "key", "--clearmodifiers", "ctrl+shift+v");
    xdotool(app, "key", "--clearmodifiers", "ctrl+c", "ctrl+v", "ctrl+w", "ctrl+q");
    const bytes = "1b 5b 32 30 30 7e 61 62 1b 5b 32 30 31 7e 03 16 17 11";
    await app.waitFor(`${rows} return rows().some((row) => row.replace(/\\s+/g, " ").trim() === arguments[0]);`, [bytes]);

    // A paste beyond the input limit is refused whole, with the page's notice.
    await writeClipboard(app, "x".repeat(300000));
    xdotool(app, "key", "--clearmodifiers", "ctrl+shift+v");
    await app.waitFor(
      `${visible} return [...document.querySelectorAll(".session-notice")].some((notice) => visible(notice) && notice.textContent === arguments[0]);`,
      ["Paste the text in smaller sections."],
    );
  });

  it("selects the terminal's screen and scrollback with Select All, by its shortcut and from the Edit menu", async () => {
    xdotool(app, "windowactivate", "--sync", main);
    await typeInTerminal(app, `clear; seq -f 'kv-row-%03g' 1 150${ENTER}`);
    await app.waitFor(`${rows} return rows().includes("kv-row-150");`);
    // More rows than the screen holds: the first ones are in the scrollback only.
    assert.equal(await app.session.execute(`${rows} return rows().includes("kv-row-001");`), false);
    const expected = Array.from({ length: 150 }, (_, i) => `kv-row-${String(i + 1).padStart(3, "0")}`);
    const holdsEveryRow = (text) => {
      const lines = (text ?? "").split("\n").map((line) => line.trimEnd());
      const at = lines.indexOf(expected[0]);
      return at >= 0 && expected.every((row, i) => lines[at + i] === row);
    };
    const selectAllThenCopy = [
      ["the shortcut", () => xdotool(app, "key", "--clearmodifiers", "ctrl+shift+a")],
      // Kestrovan, File, Edit; Up from none selects the Edit menu's last item, Select All.
      ["Edit › Select All", () => xdotool(app, "key", "--delay", "200", "F10", "Right", "Right", "Up", "Return")],
    ];
    for (const [how, selectAll] of selectAllThenCopy) {
      await writeClipboard(app, `before ${how}`);
      xdotool(app, "windowactivate", "--sync", main);
      selectAll();
      await app.waitFor(`${visible} return [...document.querySelectorAll(".session-terminal .xterm-selection div")].some(visible);`);
      xdotool(app, "key", "--clearmodifiers", "ctrl+shift+c");
      await until(() => readClipboard(app), holdsEveryRow, 10000, `the screen and scrollback on the clipboard (${how})`);
      // Keys typed into the terminal still reach the shell.
      await typeInTerminal(app, `echo kv-after-${how === "the shortcut" ? "keys" : "menu"}${ENTER}`);
      await app.waitFor(`${rows} return rows().includes(arguments[0]);`, [`kv-after-${how === "the shortcut" ? "keys" : "menu"}`]);
      }
    });

  // A web page can put such a text on the clipboard of a visitor who copies a "command":
  // the escape would end bash's bracketed paste and the line after it run with no key.
  it("keeps a pasted text from ending bash's bracketed paste, by the menu, the keys and the middle button", async () => {
    const notice = "Control characters were removed from the pasted text.";
    const noticeShown = `${visible} return [...document.querySelectorAll(".session-notice")].some((notice) => visible(notice) && notice.textContent === arguments[0]);`;
    const terminalPoint = `${visible} const screen = [...document.querySelectorAll(".session-terminal .xterm-screen")].find(visible);
      const box = screen.getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2, innerHeight: window.innerHeight };`;
    const paths = {
      // The menu bar's Edit menu (the third), its Paste item (the fifth, past the separator).
      menu: () => xdotool(app, "key", "F10", "Right", "Right", "Down", "Down", "Down", "Down", "Down", "Return"),
      keys: () => xdotool(app, "key", "--clearmodifiers", "ctrl+shift+v"),
      middle: async () => {
        const point = await screenPoint(app, main, terminalPoint);
        xdotool(app, "mousemove", String(point.x), String(point.y), "click", "2");
      },
    };
    xdotool(app, "windowactivate", "--sync", main);
    await typeInTerminal(app, `clear${ENTER}`);
    for (const [name, paste] of Object.entries(paths)) {
      // Run, the second line would print its sum; pasted as text, it waits at the prompt.
      const text = `echo kv-pasted-${name}\u001b[201~\necho kv-ran-${name}-$((40 + 2))\n`;
      // The middle button pastes the primary selection, the other two the clipboard.
      await writeClipboard(app, text, name === "middle" ? "primary" : "clipboard");
      await app.session.execute("document.querySelectorAll('.session-notice').forEach((notice) => { notice.hidden = true; });");
      xdotool(app, "windowactivate", "--sync", main);
      await paste();
      const seen = await app.waitFor(
        `${rows} const all = rows(); return (all.some((row) => row.endsWith(arguments[0])) || all.includes(arguments[1])) && all;`,
        [`echo kv-pasted-${name}[201~`, `kv-ran-${name}-42`],
      );
      assert.ok(!seen.includes(`kv-ran-${name}-42`), `the line after the escape ran:\n${seen.join("\n")}`);
      await app.waitFor(noticeShown, [notice]);
      // Ctrl+C drops the waiting line; what bash prints next comes after anything it ran.
      xdotool(app, "key", "--clearmodifiers", "ctrl+c");
      await typeInTerminal(app, `echo kv-held-${name}-$((40 + 2))${ENTER}`);
      await app.waitFor(`${rows} return rows().includes(arguments[0]);`, [`kv-held-${name}-42`]);
      const shown = await app.session.execute(`${rows} return rows();`);
      assert.ok(!shown.includes(`kv-ran-${name}-42`) && !shown.includes(`kv-pasted-${name}`), shown.join("\n"));
    }
  });

  it("quits with Ctrl+Shift+Q", async () => {
    xdotool(app, "windowactivate", "--sync", main);
    xdotool(app, "key", "--clearmodifiers", "ctrl+shift+q");
    await until(() => shown(app), (ids) => ids.length === 0, 15000, "every window to close");
  });
});
