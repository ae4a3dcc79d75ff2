// Details of what the real application draws under Openbox: a saved command's buttons stay
// inside its row however long the command, the sidebars' labels are flat like their folder
// rows, and a refused login against a real sshd tells its reason once, names the passed steps
// as done and keeps the "Remember password" box apart from its label.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { click, fillServerEditor, mainWindow, showSidebar, visible, xdotool } from "./lib/harness.mjs";
import { screenPoint } from "./lib/pointer.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { USER, skipReason } from "./lib/sshd.mjs";

const COMMAND_ID = "4f3c2b1a-0d9e-4c8b-a7f6-5e4d3c2b1a09";
const SERVER_ID = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
const LONG_COMMAND = `printf '%s\\n' ${"x".repeat(60 - "printf '%s\\n' ".length)}`;

describe("what the window draws", { skip: skipReason() }, () => {
  let session;
  let app;
  let main;

  before(async () => {
    session = await startServerSession("screen", { app: { windowManager: true } });
    app = session.app;
    main = await mainWindow(app);
    await app.waitFor(`${visible} return [...document.querySelectorAll(".session-empty")].some(visible);`);
    // A saved command of 60 characters without a name, and a saved server.
    await app.session.execute(
      `const [command, server] = arguments;
       localStorage.setItem("kestrovan.commands.v1", JSON.stringify({ version: 1, folders: [], commands: [command] }));
       window.dispatchEvent(new Event("kestrovan:commands-changed"));
       const servers = JSON.parse(localStorage.getItem("kestrovan.servers.v1") ?? '{"version":1,"folders":[],"servers":[]}');
       servers.servers.push(server);
       localStorage.setItem("kestrovan.servers.v1", JSON.stringify(servers));
       window.dispatchEvent(new Event("kestrovan:servers-changed"));`,
      [
        { id: COMMAND_ID, name: "", command: LONG_COMMAND, description: "", folderId: null },
        { id: SERVER_ID, name: "kv-flat", host: "127.0.0.1", port: 22, username: "ops", authentication: "password", keyPath: "", description: "", folderId: null },
      ],
    );
  });

  after(() => session?.stop());

  it("keeps a long command's buttons inside the sidebar while its row is hovered, the preview cut", async () => {
    await showSidebar(app, "toggle-right-sidebar", "right-sidebar");
    assert.equal(LONG_COMMAND.length, 60);
    const summary = `${visible} const row = document.querySelector('#right-sidebar [data-command-id="${COMMAND_ID}"]');
      const summary = row && row.querySelector(".command-preview-summary");
      if (!visible(summary)) return null;
      const box = summary.getBoundingClientRect();
      return { x: box.left + 30, y: box.top + box.height / 2, innerHeight: window.innerHeight };`;
    await app.waitFor(summary);
    const point = await screenPoint(app, main, summary);
    xdotool(app, "mousemove", String(point.x), String(point.y));
    const laid = await app.waitFor(
      `const row = document.querySelector('#right-sidebar [data-command-id="${COMMAND_ID}"]');
       if (!row.matches(":hover")) return null;
       const box = (element) => { const r = element.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
       const name = row.querySelector(".command-preview-name");
       const buttons = [row.querySelector(".command-play"), row.querySelector(".command-preview-more")];
       return {
         sidebar: box(document.getElementById("right-sidebar")),
         row: box(row),
         buttons: buttons.map((button) => {
           const b = box(button);
           const top = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
           return { ...b, onTop: button.contains(top), opacity: getComputedStyle(button).opacity };
         }),
         cut: name.scrollWidth > name.clientWidth && getComputedStyle(name).textOverflow === "ellipsis",
       };`,
    );
    for (const button of laid.buttons) {
      assert.ok(button.left >= laid.sidebar.left && button.right <= laid.sidebar.right, `outside the sidebar: ${JSON.stringify(laid)}`);
      assert.ok(button.left >= laid.row.left && button.right <= laid.row.right, `outside the row: ${JSON.stringify(laid)}`);
      assert.ok(button.onTop && Number(button.opacity) > 0, `not drawn: ${JSON.stringify(laid)}`);
    }
    assert.equal(laid.cut, true, `the preview is not cut: ${JSON.stringify(laid)}`);
  });

  it("draws server and command labels flat, like the folder rows beside them", async () => {
    await showSidebar(app, "toggle-left-sidebar", "servers-sidebar");
    await showSidebar(app, "toggle-right-sidebar", "right-sidebar");
    const looks = await app.waitFor(
      `${visible} const look = (element) => {
         const style = getComputedStyle(element);
         return { appearance: style.appearance ?? style.webkitAppearance, background: style.backgroundColor,
                  border: style.borderTopStyle, padding: style.paddingLeft };
       };
       const server = [...document.querySelectorAll("#servers-sidebar .saved-server .command-label")].find(visible);
       const command = [...document.querySelectorAll("#right-sidebar .saved-command .command-label")].find(visible);
       const folder = [...document.querySelectorAll("#servers-sidebar .command-folder-toggle")].find(visible);
       return server && command && folder ? { server: look(server), command: look(command), folder: look(folder) } : null;`,
    );
    for (const label of [looks.server, looks.command]) {
      // No native button look: no theme drawing, and the folder toggle's fill and border.
      assert.deepEqual(label, { ...looks.folder, appearance: "none" }, JSON.stringify(looks));
    }
  });

  it("tells a refused login once, names passed steps as done and keeps the remember box apart", async () => {
    await click(app, `${visible} return [...document.querySelectorAll(".session-empty")].find(visible)
      .querySelectorAll(".session-empty-actions button")[1];`);
    await fillServerEditor(app, { host: "127.0.0.1", port: session.sshd.port, username: USER, password: "not-the-password", name: "kv-refused" });
    // Save and connect: the server is saved, so the page offers to remember a new password.
    await click(app, `${visible} return [...document.querySelectorAll(".server-editor-page form")].find(visible)
      .querySelectorAll(".editor-primary-actions button")[1];`);
    await app.waitFor(`${visible} return [...document.querySelectorAll(".session-verification")].some(visible);`, [], 15000);
    await click(app, `${visible} return [...document.querySelectorAll(".session-verification")].find(visible)
      .querySelector(".session-verification-actions .primary");`);
    const seen = await app.waitFor(
      `${visible} const page = [...document.querySelectorAll(".session-page")].find(visible);
       const failed = page && page.querySelector(".session-step[data-state=failed]");
       const notice = page && [...page.querySelectorAll(".session-notice")].find(visible);
       const remember = page && [...page.querySelectorAll(".session-remember")].find(visible);
       if (!failed || !notice || !remember) return null;
       const texts = [...page.querySelectorAll("p, h2, div, span")].filter((e) => visible(e) && e.children.length === 0)
         .map((e) => e.textContent.trim());
       const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, middle: (r.top + r.bottom) / 2 }; };
       return {
         notice: notice.textContent.trim(),
         texts,
         done: [...page.querySelectorAll(".session-step[data-state=done] h2")].map((h) => h.textContent),
         box: box(remember.querySelector("input")),
         label: box(remember.querySelector("span")),
       };`,
      [],
      20000,
    );
    assert.equal(seen.texts.filter((text) => text === seen.notice).length, 1, JSON.stringify(seen));
    assert.ok(seen.done.length >= 2, JSON.stringify(seen.done));
    for (const heading of seen.done) assert.ok(!heading.endsWith("…"), `a passed step reads as running: ${JSON.stringify(seen.done)}`);
    assert.ok(seen.done.includes("Connected"), JSON.stringify(seen.done));
    assert.ok(seen.label.left - seen.box.right >= 6, `the box touches its label: ${JSON.stringify(seen)}`);
    assert.ok(Math.abs(seen.label.middle - seen.box.middle) <= 3, `the box is off its label's line: ${JSON.stringify(seen)}`);
  });
});
