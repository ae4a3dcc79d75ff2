// The native menu, the About panel and the list of server tabs shared by two windows, in
// the real application under Openbox.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Kestrovan, findWindows, xdotool } from "./lib/harness.mjs";

async function until(read, accept, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = read();
    if (value !== undefined && accept(value)) return value;
    if (Date.now() > deadline) throw new Error(`timed out; last seen ${JSON.stringify(value)}`);
    await sleep(50);
  }
}

function readJson(file) {
  if (!existsSync(file)) return undefined;
  try {
    return JSON.parse(readFileSync(file, "utf8"));
  } catch {
    return undefined;
  }
}

// Each page sends its own language to the menu once it has started, before its tabs appear.
// A later call from the same page is answered after that one, so once it is answered in
// every window no page can undo a language a test sets.
async function menuSyncedInEveryWindow(app) {
  const first = await app.session.command("GET", "/window");
  try {
    for (const handle of await app.session.windowHandles()) {
      await app.session.switchToWindow(handle);
      await app.waitFor("return !!document.querySelector('[role=tab]');");
      const answer = await app.invoke("list_server_tabs");
      assert.equal(answer.ok, true, answer.error);
    }
  } finally {
    await app.session.switchToWindow(first);
  }
}

const texts = (entries) => entries.filter((entry) => !entry.separator).map((entry) => entry.text);
const submenu = (menu, index) => menu[index].entries;

describe("windows and the native menu", () => {
  let app;
  let menuFile;
  let aboutFile;
  before(async () => {
    const dir = path.join("/tmp", `kestrovan-menu-${process.pid}`);
    menuFile = `${dir}-menu.json`;
    aboutFile = `${dir}-about.json`;
    app = await Kestrovan.start({
      windowManager: true,
      env: { KESTROVAN_TEST_MENU_FILE: menuFile, KESTROVAN_TEST_ABOUT_FILE: aboutFile, KESTROVAN_TEST_WINDOWS: "terminal-e2e" },
    });
    await app.waitFor("return document.visibilityState === 'visible' && !!document.querySelector('[role=tab]');");
    await menuSyncedInEveryWindow(app);
  });
  after(async () => {
    await app?.stop();
  });

  it("shows the application's own items and leaves out what Linux has no use for", async () => {
    const menu = await until(() => readJson(menuFile), (value) => value.length > 0);
    assert.deepEqual(texts(menu), ["Kestrovan", "File", "Edit", "View", "Window"]);
    assert.deepEqual(texts(submenu(menu, 0)), ["About Kestrovan", "Check for Updates…", "Settings…", "Quit"]);
    assert.deepEqual(texts(submenu(menu, 3)), ["Left Sidebar", "Right Sidebar", "Status Bar", "Toggle Full Screen"]);
  });

  it("speaks German after set_menu_language and keeps the product name", async () => {
    const answer = await app.invoke("set_menu_language", { language: "de", preference: "de", broadcast: false });
    assert.deepEqual(answer, { ok: true, value: null });
    const menu = await until(() => readJson(menuFile), (value) => value[1].text === "Ablage");
    assert.equal(menu[0].text, "Kestrovan");
    assert.equal(submenu(menu, 0)[0].text, "Über Kestrovan");
    assert.equal(submenu(menu, 3)[0].text, "Linke Seitenleiste");
  });

  it("opens one About panel from the menu, in the menu's language", async () => {
    const main = xdotool(app, "search", "--onlyvisible", "--name", "^Kestrovan$").trim().split("\n")[0];
    const openAbout = async () => {
      xdotool(app, "windowactivate", "--sync", main);
      // The application submenu is the menu bar's first entry, at the window's top left.
      xdotool(app, "mousemove", "--window", main, "30", "10", "click", "1");
      await sleep(300);
      xdotool(app, "key", "Down", "Return");
    };
    await openAbout();
    const shown = await until(() => readJson(aboutFile), (value) => value.visible);
    assert.equal(shown.title, "Über Kestrovan");
    assert.equal(shown.name, "Kestrovan");
    assert.equal(shown.publisher, "Ein Produkt von ORLENZ");
    assert.match(shown.version, /^Version \d+\.\d+\.\d+/);
    assert.equal(shown.update, "Nach Updates suchen…");
    await openAbout();
    await sleep(300);
    const panels = xdotool(app, "search", "--onlyvisible", "--name", "Kestrovan$").trim().split("\n");
    assert.equal(panels.filter((id) => id !== main).length, 2, "two windows of the application and one panel");

    await app.invoke("set_menu_language", { language: "en", preference: "en", broadcast: false });
    const english = await until(() => readJson(aboutFile), (value) => value.title === "About Kestrovan");
    assert.equal(english.publisher, "A ORLENZ product");
    const menu = await until(() => readJson(menuFile), (value) => value[1].text === "File");
    assert.equal(submenu(menu, 0)[0].text, "About Kestrovan");

    // Escape closes the panel, as it closes a dialog.
    const panel = xdotool(app, "search", "--onlyvisible", "--name", "^About Kestrovan$").trim().split("\n")[0];
    xdotool(app, "windowactivate", "--sync", panel);
    xdotool(app, "key", "Escape");
    await until(() => readJson(aboutFile), (value) => value.visible === false);
  });

  it("ticks the View items from the focused window's layout only", async () => {
    const layout = { leftSidebar: false, rightSidebar: true, statusBar: false, leftSidebarMode: "servers" };
    const focused = await app.session.execute("return document.hasFocus();");
    const answer = await app.invoke("sync_layout_menu", { layout });
    assert.equal(answer.ok, true, answer.error);
    if (focused) {
      const menu = await until(() => readJson(menuFile), (value) => submenu(value, 3)[1].checked === true);
      assert.deepEqual(submenu(menu, 3).slice(0, 3).map((entry) => entry.checked), [false, true, false]);
    }
  });

  it("shares the open server tabs of every window", async () => {
    const tab = { id: "0f8fad5b-d9cb-469f-a165-70867728950e", serverId: "server-1", position: 1 };
    const reported = await app.inWindow("terminal-e2e", () => app.invoke("sync_server_tabs", { sequence: 1000, tabs: [tab] }));
    assert.equal(reported.ok, true, reported.error);
    const listed = await app.invoke("list_server_tabs");
    const entry = listed.value.entries.find((one) => one.id === tab.id);
    assert.equal(entry.window, "terminal-e2e");
    assert.equal(entry.serverId, "server-1");
    const bad = await app.invoke("sync_server_tabs", { sequence: 1001, tabs: [{ ...tab, position: 0 }] });
    assert.deepEqual(bad, { ok: false, error: "Invalid server tab metadata." });
    const gone = await app.invoke("server_tab_action", { owner: "terminal-e2e", id: "1f8fad5b-d9cb-469f-a165-70867728950e", action: "close" });
    assert.deepEqual(gone, { ok: false, error: "The server tab is no longer available." });

    // "activate" gives the owner the focus, and brings it back when it is minimised.
    const activate = () => app.invoke("server_tab_action", { owner: "terminal-e2e", id: tab.id, action: "activate" });
    const shown = () => findWindows(app, "--onlyvisible", "--name", "^Kestrovan$");
    assert.deepEqual(await activate(), { ok: true, value: null });
    const owner = await until(() => xdotool(app, "getactivewindow").trim(), (id) => shown().includes(id));
    xdotool(app, "windowminimize", "--sync", owner);
    await until(() => shown(), (ids) => !ids.includes(owner));
    assert.deepEqual(await activate(), { ok: true, value: null });
    await until(() => shown(), (ids) => ids.includes(owner));
    await until(() => xdotool(app, "getactivewindow").trim(), (id) => id === owner);
  });
});
