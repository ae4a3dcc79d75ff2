// What a screen reader is told, read through AT-SPI as a screen reader reads it: the real
// application under Openbox with the accessibility bus switched on as a screen reader switches
// it on, against a real sshd.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { click, fillServerEditor, mainWindow, typeInTerminal, until, visible, waitForPrompt, xdotool } from "./lib/harness.mjs";
import {
  accessibilityTree,
  findAll,
  listenForEvents,
  press,
  startAccessibilityBus,
} from "./lib/screen-reader.mjs";
import { ENTER } from "./lib/webdriver.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { PASSWORD, USER, skipReason } from "./lib/sshd.mjs";

const SERVER = "reader-box";

// The application's objects (the tree of every application on the bus) that `accept` takes.
function objects(app, accept) {
  return findAll(accessibilityTree(app), accept).map(({ node, ancestors }) => ({ ...node, ancestors }));
}

const named = (role, name) => (node) => node.role === role && node.name === name;

describe("what a screen reader is told", { skip: skipReason() }, () => {
  let session;
  let app;
  let launcher;
  // What the application announces, heard from the start.
  let announcements;

  before(async () => {
    session = await startServerSession("reader", {
      app: { windowManager: true, onDisplay: async (started) => (launcher = await startAccessibilityBus(started)) },
    });
    app = session.app;
    announcements = await listenForEvents(app, ["object:announcement"]);
  });

  after(async () => {
    announcements?.stop();
    await session?.stop().catch(() => undefined);
    launcher?.kill("SIGTERM");
  });

  it("shows one window, its title-bar buttons named, and keeps the waiting spare window out", async () => {
    // The spare window is made once the first page has started; its page loads unseen.
    await until(() => app.session.allWindowHandles(), (handles) => handles.length === 2, 30000, "the spare window");
    const frames = await until(
      () => objects(app, (node) => node.role === "frame"),
      (found) => found.some((frame) => frame.name === "Kestrovan"),
      15000,
      "the main window",
    );
    assert.deepEqual(frames.map((frame) => frame.name), ["Kestrovan"]);
    const buttons = findAll(
      frames[0].children,
      (node) => node.role === "push button" && ["Close", "Minimize", "Zoom"].includes(node.description),
    ).map(({ node }) => node);
    assert.deepEqual(buttons.map((button) => button.name), ["Close", "Minimize", "Zoom"]);
    assert.ok(buttons.every((button) => button.states.includes("focusable")), "the window buttons take the focus");
  });

  it("reaches the window buttons with the keys, from the page's first control and back into it", async () => {
    xdotool(app, "windowactivate", "--sync", await mainWindow(app));
    const focusedButton = () =>
      objects(app, (node) => node.role === "push button" && ["Close", "Minimize", "Zoom"].includes(node.description))
        .filter((button) => button.states.includes("focused"))
        .map((button) => button.name);
    const keyTo = async (key, name) => {
      xdotool(app, "key", "--clearmodifiers", key);
      await until(focusedButton, (found) => found.length === 1 && found[0] === name, 15000, `${key} to ${name}`);
    };
    const first = await app.session.execute(
      `const first = document.getElementById("toggle-left-sidebar"); first.focus(); return document.activeElement === first;`,
    );
    assert.equal(first, true, "the page's first control takes the focus");
    // Backwards out of the page to the last button, then along them.
    await keyTo("shift+Tab", "Zoom");
    await keyTo("shift+Tab", "Minimize");
    await keyTo("shift+Tab", "Close");
    await keyTo("Tab", "Minimize");
    await keyTo("Tab", "Zoom");
    // On into the page, at its first control.
    xdotool(app, "key", "--clearmodifiers", "Tab");
    await until(focusedButton, (found) => found.length === 0, 15000, "the focus to leave the buttons");
    await app.waitFor(`return document.hasFocus() && document.activeElement?.id === "toggle-left-sidebar";`);
  });

  it("shows About as a dialog", async () => {
    press(app, "menu item", "About Kestrovan");
    const dialogs = await until(
      () => objects(app, (node) => node.name === "About Kestrovan" && node.role !== "menu item" && node.states.includes("showing")),
      (found) => found.length > 0,
      15000,
      "the About window",
    );
    assert.deepEqual(dialogs.map((dialog) => dialog.role), ["dialog"]);
  });

  it("asks about the host key as an alert dialog named by its question, described by what to check", async () => {
    // Back from the About window: what a window announces is said while it has the focus.
    xdotool(app, "windowactivate", "--sync", await mainWindow(app));
    await app.waitFor(`${visible} return [...document.querySelectorAll(".session-empty")].some(visible);`);
    await click(
      app,
      `${visible} return [...document.querySelectorAll(".session-empty")].find(visible)
         .querySelectorAll(".session-empty-actions button")[1];`,
    );
    await fillServerEditor(app, { host: "127.0.0.1", port: session.sshd.port, username: USER, password: PASSWORD, name: SERVER });
    // Saved under its name and connected.
    await click(
      app,
      `${visible} return [...document.querySelectorAll(".server-editor-page form")].find(visible)
         .querySelectorAll(".editor-primary-actions button")[1];`,
    );
    await app.waitFor(`${visible} return [...document.querySelectorAll(".session-verification")].some(visible);`, [], 15000);
    const questions = await until(
      () => objects(app, (node) => node.name === "Verify server"),
      (found) => found.some((node) => node.states.includes("showing")),
      15000,
      "the host-key question",
    );
    const question = questions.find((node) => node.states.includes("showing"));
    assert.equal(question.role, "alert");
    assert.equal(
      question.description,
      "Compare this fingerprint with the server administrator’s records before trusting the key.",
    );
    await click(
      app,
      `${visible} return [...document.querySelectorAll(".session-verification")].find(visible)
         .querySelector(".session-verification-actions .primary");`,
    );
    await waitForPrompt(app);
    // Said once the session has connected: the web view itself raises nothing for the page.
    await announcements.waitFor((event) => event.data === `Connected to ${SERVER}`, 15000, "the connected announcement");
  });

  it("names the terminal's rows by the tab they belong to", async () => {
    const lists = await until(
      () => objects(app, (node) => node.role === "list" && node.name.startsWith("Terminal")),
      (found) => found.some((list) => list.states.includes("showing")),
      15000,
      "the terminal's rows",
    );
    assert.deepEqual(
      lists.filter((list) => list.states.includes("showing")).map((list) => list.name),
      [`Terminal: ${SERVER}`],
    );
  });

  it("reads out a line the shell printed, and the newest lines of a flood only", async () => {
    // The command line shows the sum unworked: only the shell's output holds its result.
    await typeInTerminal(app, `echo reader-$((6*7))${ENTER}`);
    await announcements.waitFor((event) => /(^|\n)reader-42(\n|$)/.test(event.data ?? ""), 15000, "the printed line");
    const before = announcements.events.length;
    await typeInTerminal(app, `seq 1 20000; echo flood-done${ENTER}`);
    await announcements.waitFor((event) => /(^|\n)flood-done(\n|$)/.test(event.data ?? ""), 30000, "the flood's last line");
    const flood = announcements.events.slice(before);
    // Some announcements of a few lines each, never one for each of the 20000 lines.
    assert.ok(flood.length < 2000, `${flood.length} announcements`);
    assert.ok(flood.every((event) => event.data.split("\n").length <= 3), JSON.stringify(flood.slice(0, 3)));
  });

  it("describes a server row's buttons by the server they act on", async () => {
    const shown = await app.session.execute(`${visible} return visible(document.getElementById("servers-sidebar"));`);
    if (!shown) await click(app, `return document.getElementById("toggle-left-sidebar");`);
    // Each keeps its own name; before, its description repeated that name.
    const buttons = await until(
      () => objects(app, (node) => ["Connect", "Server actions"].includes(node.name)).map(({ name, description }) => ({ name, description })),
      (found) => found.length === 2 && found.every((button) => button.description === SERVER),
      15000,
      "the server row's buttons",
    );
    assert.deepEqual(buttons.map((button) => button.name).sort(), ["Connect", "Server actions"]);
  });

  it("describes a delete dialog by its prompt", async () => {
    await click(
      app,
      `${visible} const [name] = arguments;
       return [...document.querySelectorAll("#servers-sidebar .saved-server")]
         .find((row) => visible(row) && row.querySelector(".command-label").textContent === name)
         .querySelector(".server-row-more");`,
      [SERVER],
    );
    await click(
      app,
      `${visible} return [...document.querySelectorAll("[role=menuitem]")]
         .find((item) => visible(item) && item.textContent === "Delete server");`,
    );
    const dialogs = await until(
      () => objects(app, named("dialog", "Delete server")),
      (found) => found.length > 0,
      15000,
      "the delete dialog",
    );
    assert.equal(dialogs[0].description, `Delete “${SERVER}”? This cannot be undone.`);
    await click(
      app,
      `${visible} return [...document.querySelectorAll("dialog[open] .command-dialog-actions button")]
         .find((button) => visible(button) && !button.classList.contains("destructive"));`,
    );
  });
});
