// Editor pages in the real application under Openbox, beside a terminal tab to a real sshd:
// every kind of editor, opened, saved, cancelled and closed, leaves one page per editor tab,
// none of them is drawn while the terminal tab is active, and a click on the terminal reaches
// the terminal.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { click, mainWindow, showSidebar, terminalText, visible, xdotool } from "./lib/harness.mjs";
import { screenPoint } from "./lib/pointer.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { skipReason } from "./lib/sshd.mjs";

// The editor pages in the tab pages, the editor tabs in the strip, and which pages the web
// view draws (a box of some size).
const pageCensus = `return {
  pages: document.querySelectorAll("#tab-pages > .editor-page").length,
  drawn: [...document.querySelectorAll("#tab-pages > .editor-page")]
    .filter((page) => [...page.getClientRects()].some((box) => box.width > 0 && box.height > 0))
    .map((page) => page.className),
};`;

// Where each kind's editor opens: the sidebar that holds it (and the button that shows that
// sidebar), and the button inside it that starts a new record of the kind.
const kinds = [
  { kind: "server", toggle: "toggle-left-sidebar", sidebar: "servers-sidebar", add: ".command-folder-row button.command-icon" },
  { kind: "server folder", toggle: "toggle-left-sidebar", sidebar: "servers-sidebar", add: "#servers-sidebar-add-folder" },
  { kind: "authorization", toggle: "toggle-authorizations-sidebar", sidebar: "authorizations-sidebar", add: ".command-folder-row button.command-icon" },
  { kind: "VPN", toggle: "toggle-vpn-sidebar", sidebar: "vpn-sidebar", add: ".command-folder-row button.command-icon" },
  { kind: "command", toggle: "toggle-right-sidebar", sidebar: "right-sidebar", add: ".command-folder-row button.command-icon" },
];

describe("editor pages beside a terminal", { skip: skipReason() }, () => {
  let session;
  let app;
  let main;

  before(async () => {
    session = await startServerSession("editors", { app: { windowManager: true } });
    app = session.app;
    main = await mainWindow(app);
    await session.openTab();
  });

  after(() => session?.stop());

  const shownForm = `${visible} return [...document.querySelectorAll("#tab-pages > .editor-page form")].find(visible) ?? null;`;

  const openEditor = async ({ toggle, sidebar, add }) => {
    await showSidebar(app, toggle, sidebar);
    const button = await app.waitFor(
      `${visible} const [sidebar, add] = arguments;
       return [...document.getElementById(sidebar).querySelectorAll(add)].find(visible) ?? document.querySelector(add);`,
      [sidebar, add],
    );
    await app.session.click(button);
    await app.waitFor(shownForm);
  };

  const pressInForm = (label) =>
    click(
      app,
      `${visible} const form = [...document.querySelectorAll("#tab-pages > .editor-page form")].find(visible);
       return [...form.querySelectorAll("button")].find((button) => visible(button) && button.textContent.trim() === arguments[0]);`,
      [label],
    );

  const typeFirstField = (text) =>
    app.session.execute(
      `${visible} const form = [...document.querySelectorAll("#tab-pages > .editor-page form")].find(visible);
       const field = [...form.querySelectorAll("input[type=text], input:not([type]), textarea")].find(visible);
       field.focus();
       field.value = arguments[0];
       field.dispatchEvent(new Event("input", { bubbles: true }));`,
      [text],
    );

  const selectTerminalTab = () => click(app, "return document.querySelectorAll('#terminal-tabs .terminal-tab .tab-select')[0];");

  // Closes every tab but the terminal's, giving up the changes of one that asks.
  const closeEditorTabs = async () => {
    for (;;) {
      const count = await app.session.execute("return document.querySelectorAll('#terminal-tabs .terminal-tab').length;");
      if (count === 1) return;
      await click(app, "return document.querySelectorAll('#terminal-tabs .terminal-tab .tab-close')[1];");
      const asked = await app.waitFor(
        `${visible} const count = document.querySelectorAll("#terminal-tabs .terminal-tab").length;
         const confirm = [...document.querySelectorAll(".command-confirmation button.primary")].find(visible);
         return confirm ?? (count === arguments[0] - 1 ? "closed" : null);`,
        [count],
      );
      if (asked !== "closed") await app.session.click(asked);
      await app.waitFor("return document.querySelectorAll('#terminal-tabs .terminal-tab').length === arguments[0] - 1;", [count]);
    }
  };

  const editorTabs = () => app.session.execute("return document.querySelectorAll('#terminal-tabs .terminal-tab').length - 1;");

  for (const entry of kinds) {
    it(`keeps one ${entry.kind} editor page per tab and draws none over the terminal`, async () => {
      // Opened, then the terminal tab shown.
      await openEditor(entry);
      await selectTerminalTab();
      let census = await app.session.execute(pageCensus);
      assert.deepEqual(census, { pages: await editorTabs(), drawn: [] }, `${entry.kind} opened`);

      // Back, changed and saved (a page may stay open after its save, as a folder's does).
      await click(app, "return document.querySelectorAll('#terminal-tabs .terminal-tab .tab-select')[1];");
      await app.waitFor(shownForm);
      await typeFirstField(`kv ${entry.kind}`);
      await pressInForm("Save");
      await new Promise((resolve) => setTimeout(resolve, 500));
      await selectTerminalTab();
      census = await app.session.execute(pageCensus);
      assert.deepEqual(census, { pages: await editorTabs(), drawn: [] }, `${entry.kind} saved`);

      // A second one changed and cancelled.
      await openEditor(entry);
      await typeFirstField(`kv ${entry.kind} 2`);
      await pressInForm("Cancel");
      // Its changes are given up when asked.
      await app.session.click(
        await app.waitFor(`${visible} return [...document.querySelectorAll(".command-confirmation button.primary")].find(visible) ?? null;`),
      );
      await app.waitFor(`${visible} return ![...document.querySelectorAll(".command-confirmation")].some(visible);`);
      await selectTerminalTab();

      // Every editor tab closed.
      await closeEditorTabs();
      census = await app.session.execute(pageCensus);
      assert.deepEqual(census, { pages: await editorTabs(), drawn: [] }, `${entry.kind} closed`);

      // What lies under the terminal's middle is the terminal, and a real click there gives
      // it the keyboard.
      const middle = `${visible} const terminal = [...document.querySelectorAll(".session-terminal")].find(visible);
        const box = terminal.getBoundingClientRect();
        const x = box.left + box.width / 2;
        const y = box.top + box.height / 2;
        return { x, y, innerHeight: window.innerHeight, under: terminal.contains(document.elementFromPoint(x, y)) };`;
      assert.equal((await app.session.execute(middle)).under, true, `${entry.kind}: the terminal is not on top`);
      await app.session.execute("document.activeElement?.blur(); document.getElementById('new-terminal').focus();");
      const point = await screenPoint(app, main, middle);
      xdotool(app, "mousemove", String(point.x), String(point.y), "click", "1");
      const word = entry.kind.replace(/\W/g, "");
      xdotool(app, "type", "--delay", "20", `echo kv-${word}-$((6*7))\n`);
      await app.waitFor(`${terminalText} return terminalText().includes(arguments[0]);`, [`kv-${word}-42`]);
    });
  }
});
