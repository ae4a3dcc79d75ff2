// A walk through every screen of the real application under Openbox without a compositor,
// driven with the real mouse and keyboard, against a real sshd. On each screen: one tab page
// for each tab that has one and exactly one page drawn, on top; every control inside the boxes
// that clip it and inside the window, and on top at its middle, at the window's first size and
// at a narrow one (a hovered row's buttons too); and the window's pixels the same before and
// after a native menu opened over it and closed, every icon button showing its icon; on the
// lock screen, the Unlock button's focus ring seen when a real Tab brings the focus.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { mainWindow, shownWindows, until, visible, waitForPrompt, xdotool } from "./lib/harness.mjs";
import { buildWindowTools, captureWindow, popUps } from "./lib/captures.mjs";
import { screenPoint } from "./lib/pointer.mjs";
import {
  blankIcons,
  controlAudit,
  focusRing,
  iconButtons,
  pageCensus,
  scrollBarStrips,
  settledCapture,
  visibleChange,
  writeCapture,
} from "./lib/screen-checks.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { PASSWORD, USER, skipReason } from "./lib/sshd.mjs";

const NARROW = { width: 900, height: 560 };
const MASTER_PASSWORD = "walk-master-password-4";

// What each kind of tab draws in the panel.
const PAGE_OF = { empty: "session-empty", terminal: "session-page", editor: "editor-page", settings: "settings-page" };

// Saved records, so that the sidebars have rows and folders with their buttons.
const FOLDER_ID = "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";
const SEED = {
  servers: {
    version: 1,
    folders: [{ id: FOLDER_ID, name: "Walk folder with a rather long name for its row" }],
    servers: [
      { id: "1a2b3c4d-5e6f-4071-8293-a4b5c6d7e8f9", name: "walk-server-with-a-long-name.example.internal", host: "127.0.0.1",
        port: 22, username: "ops", authentication: "password", keyPath: "", description: "", folderId: null },
      { id: "2b3c4d5e-6f70-4182-93a4-b5c6d7e8f9a0", name: "kv-in-folder", host: "127.0.0.1", port: 22, username: "ops",
        authentication: "password", keyPath: "", description: "", folderId: FOLDER_ID },
    ],
  },
  commands: {
    version: 1,
    folders: [],
    commands: [
      { id: "3c4d5e6f-7081-4293-a4b5-c6d7e8f9a0b1", name: "", command: `printf '%s\\n' ${"y".repeat(60)}`, description: "",
        folderId: null },
      { id: "4d5e6f70-8192-43a4-b5c6-d7e8f9a0b1c2", name: "Disk use", command: "df -h", description: "Free space", folderId: null },
    ],
  },
};

describe("a walk through every screen", { skip: skipReason() }, () => {
  let session;
  let app;
  let artifacts;
  let tools;
  let main;
  let size;
  let shot = 0;
  // The tabs of the strip, by kind, in their order; the active one.
  const tabs = ["empty"];
  let active = 0;

  // The window's pixels once still, kept as a file when the walk keeps its captures.
  // A click's frame can take a second or two to reach the screen on a loaded machine: the page
  // draws its frame first, then the window has to stay still a while.
  const settled = async (name, stillMs = 800) => {
    await app.session.executeAsync("requestAnimationFrame(() => requestAnimationFrame(arguments[0]));");
    return settledCapture(app, tools, main, path.join(session.folder, `shot-${shot++ % 4}.ppm`), { stillMs }).then(keep(name));
  };
  const keep = (name) => (capture) => {
    if (process.env.KESTROVAN_E2E_KEEP_CAPTURES) writeCapture(capture, artifacts, `${name}.ppm`);
    return capture;
  };

  // The pointer rests off the window, where nothing reacts to it.
  const park = () => xdotool(app, "mousemove", "1915", "1075");

  // Clicks, with the real pointer, the middle of what `script` returns, once it is shown and on top there.
  async function clickOn(script, args = []) {
    const middle = `${visible} const element = (() => { ${script} })(...arguments);
      if (!visible(element)) return null;
      const box = element.getBoundingClientRect();
      const x = box.left + box.width / 2;
      const y = box.top + box.height / 2;
      return element.contains(document.elementFromPoint(x, y)) ? { x, y, innerHeight: window.innerHeight } : null;`;
    await app.waitFor(middle, args);
    const point = await screenPoint(app, main, middle, args);
    xdotool(app, "mousemove", String(point.x), String(point.y), "click", "1");
    park();
  }

  const typeKeys = (text) => xdotool(app, "type", "--delay", "15", text);
  const pressKeys = (...keys) => xdotool(app, "key", "--clearmodifiers", ...keys);

  async function resize({ width, height }) {
    const before = await app.session.execute("return window.innerWidth;");
    xdotool(app, "windowsize", "--sync", main, String(width), String(height));
    await until(() => app.session.execute("return window.innerWidth;"), (now) => now !== before, 10000, "the new size");
    // Two frames, so that what reacts to the size has laid out again.
    await app.session.executeAsync("requestAnimationFrame(() => requestAnimationFrame(arguments[0]));");
  }

  // One tab page per terminal or editor tab, exactly the active tab's page drawn, on top;
  // none under the lock screen.
  async function assertPages(where, locked) {
    const census = await app.session.execute(pageCensus);
    const expected = {
      activeTabShown: true,
      tabs: tabs.length,
      pages: tabs.filter((kind) => kind === "terminal" || kind === "editor").length,
      drawn: locked ? [] : [{ page: PAGE_OF[tabs[active]], onTop: true }],
    };
    const seen = { ...census, drawn: census.drawn.map(({ page, onTop }) => ({ page: page.split(" ")[0], onTop })) };
    assert.deepEqual(seen, expected, `${where}: ${JSON.stringify(census)}`);
  }

  // Every control on the screen, and the buttons of each row `rows` selects while the real
  // pointer hovers it.
  async function assertControls(where, rows) {
    const { checked, faults } = await app.session.execute(controlAudit, [null, false]);
    assert.ok(checked > 0, `${where}: no control found`);
    assert.deepEqual(faults, [], `${where}: controls cut, outside or covered`);
    if (!rows) return;
    const count = await app.session.execute(`${visible} return [...document.querySelectorAll(arguments[0])].filter(visible).length;`, [rows]);
    for (let index = 0; index < count; index++) {
      const row = `${visible} const row = [...document.querySelectorAll(arguments[0])].filter(visible)[arguments[1]];
        row.setAttribute("data-walk-row", "");
        row.scrollIntoView({ block: "nearest", inline: "nearest" });
        const box = row.getBoundingClientRect();
        return { x: box.left + Math.min(40, box.width / 2), y: box.top + Math.min(12, box.height / 2), innerHeight: window.innerHeight };`;
      const point = await screenPoint(app, main, row, [rows, index]);
      xdotool(app, "mousemove", String(point.x), String(point.y));
      let audit;
      await until(
        async () => (audit = await app.session.execute(controlAudit, ["[data-walk-row]", true])),
        (now) => now.faults.length === 0,
        1500,
        "a hovered row's buttons",
      ).catch(() => undefined);
      await app.session.execute("document.querySelector('[data-walk-row]')?.removeAttribute('data-walk-row');");
      assert.deepEqual(audit.faults, [], `${where}: the buttons of hovered row ${index} of ${rows}`);
    }
    park();
  }

  // The window's pixels before and after the first native menu opened with F10 and closed
  // with Escape, the page's focus (and so its blinking caret) set aside first.
  async function assertRepainted(where) {
    await app.session.execute("document.activeElement?.blur();");
    xdotool(app, "windowactivate", "--sync", main);
    park();
    const before = await settled(`${where}-before`, 2000);
    xdotool(app, "key", "F10");
    await until(() => popUps(app, tools), (ids) => ids.length > 0, 10000, "the menu");
    xdotool(app, "key", "Escape");
    await until(() => popUps(app, tools), (ids) => ids.length === 0, 10000, "the menu to close");
    const now = await settled(`${where}-after`);
    const pageTop = now.height - (await app.session.execute("return window.innerHeight;"));
    const strips = (await app.session.execute(scrollBarStrips)).map((box) => ({ ...box, y: box.y + pageTop }));
    const change = visibleChange(before, now, strips);
    if (change.pixels > 0) {
      writeCapture(before, artifacts, `${where}-before.ppm`);
      writeCapture(now, artifacts, `${where}-after.ppm`);
    }
    assert.deepEqual(change, { pixels: 0, box: null }, `${where}: the window changed under the closed menu`);
    // Every icon button shows its icon.
    const blank = blankIcons(now, await app.session.execute(iconButtons), pageTop);
    if (blank.length > 0) writeCapture(now, artifacts, `${where}-blank-icons.ppm`);
    assert.deepEqual(blank, [], `${where}: icon buttons drawn without their icon`);
  }

  // Every check of one screen, at the first size and at the narrow one.
  // The repaint first: the audit scrolls, and a scroll shows the overlay scroll bars a while.
  async function checkScreen(where, { rows, locked = false } = {}) {
    const slug = where.replace(/\W+/g, "-");
    await assertRepainted(slug);
    await assertPages(slug, locked);
    await assertControls(slug, rows);
    await resize(NARROW);
    try {
      await assertPages(`${slug}-narrow`, locked);
      await assertControls(`${slug}-narrow`, rows);
    } finally {
      await resize(size);
    }
  }

  const shownPage = (selector) =>
    app.waitFor(`${visible} return [...document.querySelectorAll(arguments[0])].some(visible);`, [selector], 20000);

  before(async () => {
    artifacts = path.join(process.env.KESTROVAN_E2E_ARTIFACTS ?? path.resolve("build/e2e-artifacts"), "screen-walk");
    mkdirSync(artifacts, { recursive: true });
    session = await startServerSession("walk", {
      app: ({ folder }) => {
        tools = buildWindowTools(folder);
        return { windowManager: true };
      },
    });
    app = session.app;
    main = await mainWindow(app);
    await shownPage(".session-empty");
    await app.session.execute(
      `const [servers, commands] = arguments;
       localStorage.setItem("kestrovan.servers.v1", JSON.stringify(servers));
       window.dispatchEvent(new Event("kestrovan:servers-changed"));
       localStorage.setItem("kestrovan.commands.v1", JSON.stringify(commands));
       window.dispatchEvent(new Event("kestrovan:commands-changed"));`,
      [SEED.servers, SEED.commands],
    );
    xdotool(app, "windowactivate", "--sync", main);
    const geometry = xdotool(app, "getwindowgeometry", "--shell", main);
    size = { width: Number(/WIDTH=(\d+)/.exec(geometry)[1]), height: Number(/HEIGHT=(\d+)/.exec(geometry)[1]) };
    // The page on screen: below the menu bar more than the window's few plain colours.
    const pageTop = size.height - (await app.session.execute("return window.innerHeight;"));
    await until(
      () => {
        const capture = captureWindow(app, tools, main, path.join(session.folder, "first.ppm"));
        const colours = new Set();
        for (let at = capture.width * 3 * pageTop; at < capture.pixels.length; at += 3 * 7) colours.add(capture.pixels.readUIntBE(at, 3));
        return colours.size > 16;
      },
      Boolean,
      20000,
      "the page on screen",
    );
    park();
  });

  after(() => session?.stop());

  it("the empty window", async () => {
    await checkScreen("empty window");
  });

  const sidebars = [
    ["servers", "toggle-left-sidebar", "servers-sidebar"],
    ["authorizations", "toggle-authorizations-sidebar", "authorizations-sidebar"],
    ["VPN", "toggle-vpn-sidebar", "vpn-sidebar"],
    ["commands", "toggle-right-sidebar", "right-sidebar"],
  ];
  for (const [name, toggle, sidebar] of sidebars) {
    it(`the ${name} sidebar`, async () => {
      await clickOn("return document.getElementById(arguments[0]);", [toggle]);
      await app.waitFor(`${visible} return visible(document.getElementById(arguments[0]));`, [sidebar]);
      await checkScreen(`${name} sidebar`, { rows: `#${sidebar} :is(.saved-server, .saved-command, .command-folder-row)` });
    });
  }

  // Each editor, from the "+" of its sidebar (the first replaces the empty tab).
  const editors = [
    // In the saved folder: a new server without a folder comes later from an empty tab.
    ["server", "toggle-left-sidebar", "servers-sidebar", `#servers-sidebar-folder-${FOLDER_ID} + button.command-icon`],
    ["server folder", "toggle-left-sidebar", "servers-sidebar", "#servers-sidebar-add-folder"],
    ["authorization", "toggle-authorizations-sidebar", "authorizations-sidebar", ".command-folder-row button.command-icon"],
    ["VPN", "toggle-vpn-sidebar", "vpn-sidebar", ".command-folder-row button.command-icon"],
    ["command", "toggle-right-sidebar", "right-sidebar", ".command-folder-row button.command-icon"],
  ];
  for (const [name, toggle, sidebar, add] of editors) {
    it(`the ${name} editor`, async () => {
      const shown = await app.session.execute(`${visible} return visible(document.getElementById(arguments[0]));`, [sidebar]);
      if (!shown) await clickOn("return document.getElementById(arguments[0]);", [toggle]);
      await clickOn(`${visible} return [...document.getElementById(arguments[0]).querySelectorAll(arguments[1])].find(visible);`, [sidebar, add]);
      if (tabs[active] === "empty" && name !== "command") tabs[active] = "editor";
      else active = tabs.push("editor") - 1;
      await shownPage("#tab-pages > .editor-page form");
      await checkScreen(`${name} editor`);
    });
  }

  const sections = ["general", "updates", "security", "terminal", "codex", "transfer"];
  it("the settings page and each of its sections", async () => {
    await clickOn("return document.getElementById('open-settings');");
    active = tabs.push("settings") - 1;
    await shownPage("#settings-page");
    for (const section of sections) {
      await clickOn("return document.getElementById(arguments[0]);", [`settings-${section}-link`]);
      await shownPage(`#settings-${section}`);
      await checkScreen(`settings ${section}`);
    }
  });

  it("App lock with a master password, and the lock screen", async () => {
    await clickOn("return document.getElementById('settings-security-link');");
    await clickOn("return document.getElementById('security-new-password');");
    typeKeys(MASTER_PASSWORD);
    await clickOn("return document.getElementById('security-confirm-password');");
    typeKeys(MASTER_PASSWORD);
    await clickOn("return document.querySelector('#settings-security .security-save');");
    // Saved: the key derivation is over and the section shows its sentence.
    await shownPage("#settings-security .security-settings-success");
    await checkScreen("settings security protected");

    await clickOn("return document.querySelector('#settings-security .security-lock-now');");
    await shownPage(".security-lock-screen");
    await checkScreen("lock screen", { locked: true });
    const covered = await app.session.execute(
      `const top = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
       return !!top && !!top.closest(".security-lock-screen");`,
    );
    assert.equal(covered, true, "the lock screen is not on top");
    // The light Unlock button's ring must show against the screen round it, as on the other
    // primary buttons. The focus comes back to it from the toolbar's button, after it in the cycle.
    const ring = await focusRing(app, tools, main, ".security-unlock-submit", { folder: session.folder, name: "unlock-ring", fromNext: true });
    assert.ok(ring.pixels >= ring.needed, `the Unlock button's focus ring: ${ring.pixels} of ${ring.needed} pixels at 3:1`);
    await clickOn("return document.getElementById('security-unlock-password');");
    typeKeys(MASTER_PASSWORD);
    pressKeys("Return");
    await app.waitFor(`const screen = document.querySelector(".security-lock-screen"); return !!screen && screen.hidden;`, [], 20000);
  });

  it("the About panel, shown once and leaving the window as it was", async () => {
    await app.session.execute("document.activeElement?.blur();");
    xdotool(app, "windowactivate", "--sync", main);
    const before = await settled("about-before");
    // The application menu's first item, twice: the panel shows once.
    for (let time = 0; time < 2; time++) {
      xdotool(app, "windowactivate", "--sync", main);
      xdotool(app, "key", "--delay", "100", "F10", "Down", "Return");
      await until(() => shownWindows(app, "^About Kestrovan$"), (ids) => ids.length === 1, 10000, "the About panel");
    }
    const [panel] = shownWindows(app, "^About Kestrovan$");
    const geometry = xdotool(app, "getwindowgeometry", "--shell", panel);
    const [x, y, width, height] = ["X", "Y", "WIDTH", "HEIGHT"].map((key) => Number(new RegExp(`${key}=(-?\\d+)`).exec(geometry)[1]));
    assert.ok(x >= 0 && y >= 0 && x + width <= 1920 && y + height <= 1080, `the panel is off the screen: ${geometry}`);
    const shownPanel = await settledCapture(app, tools, panel, path.join(session.folder, "about.ppm"));
    if (process.env.KESTROVAN_E2E_KEEP_CAPTURES) writeCapture(shownPanel, artifacts, "about-panel.ppm");
    xdotool(app, "windowactivate", "--sync", panel);
    xdotool(app, "key", "Escape");
    await until(() => shownWindows(app, "^About Kestrovan$"), (ids) => ids.length === 0, 10000, "the About panel to close");
    const now = await settled("about-after");
    const change = visibleChange(before, now);
    if (change.pixels > 0) {
      writeCapture(before, artifacts, "about-before.ppm");
      writeCapture(now, artifacts, "about-after.ppm");
    }
    assert.deepEqual(change, { pixels: 0, box: null }, "the window changed where the About panel was");
  });

  // Opens a new tab and, from its empty page, a server to the test sshd with `password`.
  async function connectNewTab(password) {
    await clickOn("return document.getElementById('new-terminal');");
    active = tabs.push("empty") - 1;
    await shownPage(".session-empty");
    await clickOn(`${visible} return [...document.querySelectorAll(".session-empty")].find(visible)
      .querySelectorAll(".session-empty-actions button")[1];`);
    tabs[active] = "editor";
    await shownPage("#tab-pages > .editor-page form");
    const field = (selector) => `${visible} return [...document.querySelectorAll("#tab-pages > .editor-page form")].find(visible)
      .querySelector("${selector}");`;
    for (const [selector, value] of [["[name=host]", "127.0.0.1"], ["[name=port]", String(session.sshd.port)], ["[name=username]", USER],
      [".editor-auth-row input[type=password]", password]]) {
      await clickOn(field(selector));
      pressKeys("ctrl+a");
      typeKeys(value);
    }
    await clickOn(field(".editor-primary-actions button[type=submit]"));
    tabs[active] = "terminal";
  }

  it("a host-key prompt, then a terminal tab connected to the sshd", async () => {
    await connectNewTab(PASSWORD);
    await shownPage(".session-verification");
    await checkScreen("host key prompt");
    await clickOn(`${visible} return [...document.querySelectorAll(".session-verification")].find(visible)
      .querySelector(".session-verification-actions .primary");`);
    await waitForPrompt(app);
    await checkScreen("terminal");
  });

  it("a failed connection", async () => {
    await connectNewTab("not-the-password");
    const failed = `${visible} const page = [...document.querySelectorAll(".session-page")].find(visible);
      return !!page && !!page.querySelector(".session-step[data-state=failed]");`;
    const asked = await app.waitFor(
      `${visible} return [...document.querySelectorAll(".session-verification")].some(visible) ? "key" : (() => { ${failed} })();`,
      [],
      20000,
    );
    if (asked === "key") {
      await clickOn(`${visible} return [...document.querySelectorAll(".session-verification")].find(visible)
        .querySelector(".session-verification-actions .primary");`);
      await app.waitFor(failed, [], 20000);
    }
    await checkScreen("failed connection");
  });

  it("the tab strip with several tabs, each tab hovered", async () => {
    assert.ok(tabs.length >= 8, JSON.stringify(tabs));
    await checkScreen("tab strip", { rows: "#terminal-tabs .terminal-tab" });
  });
});
