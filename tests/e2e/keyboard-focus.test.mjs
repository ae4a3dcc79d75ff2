// The window with the keyboard alone: keys pressed on the X display, the focus read from the
// page after each. Which keys leave a terminal or act on the tabs (and never reach the shell),
// and where the focus goes after dialogs, editors, the App lock and the lock screen.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { mainWindow, showSidebar, terminalText, typeInTerminal, visible, xdotool } from "./lib/harness.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { skipReason } from "./lib/sshd.mjs";
import { ENTER } from "./lib/webdriver.mjs";

const MASTER = "kv-master-words";

// What has the focus: "body" when it fell out of every control.
const FOCUSED = `const a = document.activeElement;
  if (!a || a === document.body || a === document.documentElement) return "body";
  if (a.closest(".session-terminal")) return "terminal";
  return a.id || a.className || a.tagName;`;

// Whether the tab at `index` in the strip is the active one.
const activeTabIs = (index) =>
  `return document.querySelectorAll("#terminal-tabs .terminal-tab")[${index}]?.classList.contains("active") === true;`;
// Whether the focus is on the selecting button of the tab at `index`.
const focusOnTab = (index) =>
  `return a?.classList.contains("tab-select") && a.closest(".terminal-tab") === document.querySelectorAll("#terminal-tabs .terminal-tab")[${index}];`;

const focusTerminal = `${visible}
  const terminal = [...document.querySelectorAll(".session-terminal")].find(visible);
  terminal.querySelector(".xterm-helper-textarea").focus();
  return document.activeElement.classList.contains("xterm-helper-textarea");`;

describe("keyboard and focus", { skip: skipReason() }, () => {
  let session;
  let app;
  let main;
  const keys = (...names) => xdotool(app, "key", "--clearmodifiers", ...names);
  const focused = () => app.session.execute(FOCUSED);
  const focus = async (script, args = []) => {
    const done = await app.session.execute(
      `const element = (() => { ${script} })(); element?.focus(); return !!element && document.activeElement === element;`,
      args,
    );
    assert.equal(done, true, "the control to start from takes the focus");
  };
  // Waits until `script` (given the focused element as `a`) holds; fails with what has the focus.
  const focusSettles = async (script, what) => {
    try {
      await app.waitFor(`const a = document.activeElement; ${script}`);
    } catch {
      assert.fail(`${what}: the focus is on ${await focused()}`);
    }
  };

  before(async () => {
    session = await startServerSession("keyboard-focus", { app: { windowManager: true } });
    app = session.app;
    main = await mainWindow(app);
    xdotool(app, "windowactivate", "--sync", main);
    await session.openTab({ name: "kv-keys" });
    await typeInTerminal(app, `exec bash --norc --noprofile${ENTER}`);
    await typeInTerminal(app, `PS1='$ '${ENTER}`);
  });
  after(() => session?.stop());

  it("reaches the commands panel with forward Tab before the terminal, which keeps Tab", async () => {
    await showSidebar(app, "toggle-right-sidebar", "right-sidebar");
    await focus(`return document.getElementById("toggle-left-sidebar");`);
    let reached = "";
    for (let press = 0; press < 80 && reached === ""; press++) {
      keys("Tab");
      reached = await app.session.execute(
        `const a = document.activeElement;
         if (document.getElementById("right-sidebar").contains(a)) return "panel";
         return a?.closest(".session-terminal") ? "terminal" : "";`,
      );
    }
    assert.equal(reached, "panel");
  });

  it("leaves the terminal with Shift+Tab, switches tabs with Ctrl+PageUp/PageDown, and the shell gets none of them", async () => {
    await app.session.click(await app.session.elementFrom(`return document.getElementById("new-terminal");`));
    await app.waitFor(activeTabIs(1));
    await app.session.click(await app.session.elementFrom(`return document.querySelector("#terminal-tabs .terminal-tab .tab-select");`));
    await app.waitFor(activeTabIs(0));

    // The shell reads two raw bytes and prints them in hexadecimal.
    await typeInTerminal(app, `stty raw -echo; printf '%s%s\\r\\n' RE ADY; head -c 2 | od -An -tx1 | tr -d '\\n'; stty sane; echo${ENTER}`);
    await app.waitFor(`${terminalText} return terminalText().split("\\n").some((row) => row.trim() === "READY");`);

    assert.equal(await app.session.execute(focusTerminal), true);
    keys("shift+Tab");
    await focusSettles(`return a && a !== document.body && !a.closest(".session-terminal");`, "Shift+Tab in the terminal");

    assert.equal(await app.session.execute(focusTerminal), true);
    keys("ctrl+Next");
    await focusSettles(focusOnTab(1), "Ctrl+PageDown");
    assert.equal(await app.session.execute(activeTabIs(1)), true);
    keys("ctrl+Prior");
    await focusSettles(focusOnTab(0), "Ctrl+PageUp");
    assert.equal(await app.session.execute(activeTabIs(0)), true);
    // From the first tab, Ctrl+PageUp wraps to the last.
    assert.equal(await app.session.execute(focusTerminal), true);
    keys("ctrl+Prior");
    await focusSettles(focusOnTab(1), "Ctrl+PageUp from the first tab");
    keys("ctrl+Next");
    await focusSettles(focusOnTab(0), "Ctrl+PageDown from the last tab");

    assert.equal(await app.session.execute(focusTerminal), true);
    keys("z", "z");
    const bytes = await app.waitFor(
      `${terminalText} return terminalText().split("\\n").map((row) => row.trim()).find((row) => /^([0-9a-f]{2} ?){2}$/.test(row));`,
    );
    assert.equal(bytes, "7a 7a");
  });

  it("closes the active tab, not the window, with Ctrl+Shift+W from a connected terminal", async () => {
    assert.equal(await app.session.execute(focusTerminal), true);
    keys("ctrl+shift+w");
    await app.waitFor(`return document.querySelectorAll("#terminal-tabs .terminal-tab").length === 1;`);
    assert.equal(await app.session.execute(`${visible} return [...document.querySelectorAll(".session-empty")].some(visible);`), true);
  });

  it("opens a new server editor with the focus in its first field", async () => {
    await focus(`${visible} return [...document.querySelectorAll(".session-empty")].find(visible).querySelectorAll(".session-empty-actions button")[1];`);
    keys("Return");
    await focusSettles(`return a?.tagName === "INPUT" && !!a.closest(".server-editor-page");`, "a new server editor");
    keys("ctrl+shift+w");
    await app.waitFor(`${visible} return [...document.querySelectorAll(".session-empty")].some(visible);`);
  });

  it("keeps the focus in the page after New folder in the Servers panel", async () => {
    await showSidebar(app, "toggle-left-sidebar", "servers-sidebar");
    await focus(`return document.getElementById("servers-sidebar-add-folder");`);
    keys("Return");
    await focusSettles(`return a?.tagName === "INPUT" && !!a.closest(".server-folder-editor-page");`, "New folder");
    keys("ctrl+shift+w");
    await app.waitFor(`${visible} return [...document.querySelectorAll(".session-empty")].some(visible);`);
  });

  it("gives the focus back to the menu button after Escape on a delete dialog", async () => {
    const more = `${visible} return [...document.querySelectorAll("#servers-sidebar .saved-server")]
      .find((row) => visible(row) && row.querySelector(".command-label").textContent === "kv-keys")
      ?.querySelector(".server-row-more");`;
    await app.waitFor(more);
    await focus(more);
    keys("Return");
    await focusSettles(`return a?.getAttribute("role") === "menuitem";`, "the row's menu");
    keys("Up", "Return");
    await app.waitFor(`return !!document.querySelector("dialog.command-confirmation[open]");`);
    keys("Escape");
    await app.waitFor(`return !document.querySelector("dialog.command-confirmation[open]");`);
    await focusSettles(`return !!a?.classList.contains("server-row-more") && a.closest(".saved-server")?.querySelector(".command-label").textContent === "kv-keys";`, "Escape on the delete dialog");
  });

  it("keeps the focus on the App lock form, on the lock screen's controls and on Lock application", async () => {
    await app.session.click(await app.session.elementFrom(`return document.getElementById("open-settings");`));
    await app.session.click(await app.session.elementFrom(`return document.getElementById("settings-security-link");`));
    await app.waitFor(`${visible} return visible(document.getElementById("security-new-password"));`);
    await focus(`return document.getElementById("security-new-password");`);
    xdotool(app, "type", "--delay", "20", MASTER);
    keys("Tab");
    await focusSettles(`return a?.id === "security-confirm-password";`, "Tab to the second field");
    xdotool(app, "type", "--delay", "20", MASTER);
    keys("Return");
    await app.waitFor(`${visible} return visible(document.querySelector(".security-lock-now"));`, [], 30000);
    await app.waitFor(`${visible} return visible(document.querySelector(".security-settings-success"));`, [], 30000);
    // The password was set, and the vault's second of waiting started, before this.
    const passwordSet = Date.now();
    await focusSettles(`return !!a?.closest(".security-settings-form");`, "a master password set with Enter");

    await focus(`return document.querySelector(".security-lock-now");`);
    keys("Return");
    await app.waitFor(`const d = document.querySelector(".security-lock-screen"); return !!d && !d.hidden && d.open;`);
    await focusSettles(`return a?.id === "security-unlock-password";`, "the lock screen");
    // Shift+Tab cycles through the drawn controls only, never onto the dialog itself.
    for (let press = 0; press < 3; press++) {
      keys("shift+Tab");
      await focusSettles(
        `return !!a && (a.tagName === "BUTTON" || a.tagName === "INPUT") && !!a.closest(".security-lock-screen") && a.getClientRects().length > 0;`,
        "Shift+Tab on the lock screen",
      );
    }
    await focus(`return document.getElementById("security-unlock-password");`);
    xdotool(app, "type", "--delay", "20", MASTER);
    // The vault takes one password attempt a second, setting one included: a faster unlock
    // is refused with "Wait a moment before trying again.", as it should be.
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, passwordSet + 1100 - Date.now())));
    keys("Return");
    await app.waitFor(`const d = document.querySelector(".security-lock-screen"); return !!d && d.hidden;`, [], 30000);
    await focusSettles(`return !!a?.classList.contains("security-lock-now");`, "unlocking from App lock");
  });
});
