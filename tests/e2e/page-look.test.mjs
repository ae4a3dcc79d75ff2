// The page's own look reaches every editor form and check box in the real web view: no
// fieldset keeps the web view's frame, no check box is the desktop theme's, and a port of
// five digits shows whole in its field.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { Kestrovan, click, visible } from "./lib/harness.mjs";

// Every fieldset and check box in the page, with what the web view draws for it.
const looks = `return {
  fieldsets: [...document.querySelectorAll("fieldset")].map((set) => {
    const style = getComputedStyle(set);
    return { name: set.className, border: style.borderTopStyle, padding: style.paddingTop };
  }),
  checkboxes: [...document.querySelectorAll("input[type=checkbox]")].map((box) => ({
    name: (box.closest("label") ?? box.parentElement).className,
    appearance: getComputedStyle(box).appearance ?? getComputedStyle(box).webkitAppearance,
    width: getComputedStyle(box).width,
  })),
};`;

describe("the page's look", () => {
  let app;
  before(async () => {
    app = await Kestrovan.start();
    await app.waitFor(`${visible} return [...document.querySelectorAll(".session-empty")].some(visible);`);
  });
  after(async () => {
    await app?.stop();
  });

  it("draws editor forms and check boxes in the page's style, not the web view's", async () => {
    // The server editor, and the agent's settings with their check boxes.
    await click(app, `${visible} return [...document.querySelectorAll(".session-empty")].find(visible)
      .querySelectorAll(".session-empty-actions button")[1];`);
    await app.waitFor(`${visible} return [...document.querySelectorAll(".server-editor-page form")].some(visible);`);
    const configured = await app.invoke("codex_configure", { enabled: true });
    assert.equal(configured.ok, true, configured.error);
    await click(app, "return document.getElementById('open-settings');");
    await click(app, "return document.getElementById('settings-codex-link');");
    await app.waitFor(`return document.querySelectorAll(".codex-permissions input[type=checkbox]").length > 0;`);

    const { fieldsets, checkboxes } = await app.session.execute(looks);
    assert.ok(fieldsets.some((set) => set.name === "editor-fields"), JSON.stringify(fieldsets));
    for (const set of fieldsets) assert.deepEqual([set.border, set.padding], ["none", "0px"], JSON.stringify(set));
    assert.ok(checkboxes.length >= 4, JSON.stringify(checkboxes));
    for (const box of checkboxes) assert.deepEqual([box.appearance, box.width], ["none", "14px"], JSON.stringify(box));
  });

  it("shows a five-digit port whole", async () => {
    await click(app, "return [...document.querySelectorAll('#terminal-tabs .terminal-tab .tab-select')][0];");
    const clipped = await app.waitFor(
      `${visible} const form = [...document.querySelectorAll(".server-editor-page form")].find(visible);
       if (!form) return null;
       const port = form.querySelector("[name=port]");
       port.value = "65535";
       port.dispatchEvent(new Event("input", { bubbles: true }));
       return { clipped: port.scrollWidth > port.clientWidth };`,
    );
    assert.equal(clipped.clipped, false);
  });
});
