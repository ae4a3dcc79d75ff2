// The native file chooser of the real application under Openbox: it carries a title in the
// menu's language, starts in the home folder (a name typed there opens the file beside it),
// or for a key in ~/.ssh, and is no taller than the window it belongs to.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { Kestrovan, mainWindow, shownWindows, until, xdotool } from "./lib/harness.mjs";

// A window's outer box (its frame included) as xwininfo reports it.
function outerBox(app, id) {
  const text = execFileSync("xwininfo", ["-id", id, "-frame"], { env: { ...process.env, DISPLAY: app.xvfb.display }, encoding: "utf8" });
  const value = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(text)[1]);
  return { x: value("Absolute upper-left X"), y: value("Absolute upper-left Y"), width: value("Width"), height: value("Height") };
}

function windowName(app, id) {
  return xdotool(app, "getwindowname", id).trim();
}

describe("the file chooser", () => {
  let app;
  let main;

  before(async () => {
    app = await Kestrovan.start({ windowManager: true });
    main = await mainWindow(app);
    // A short window, as on a small screen.
    await app.session.setWindowRect({ width: 900, height: 560 });
    await app.waitFor("return window.__kestrovanAdapter !== undefined;");
  });

  after(async () => {
    await app?.stop();
  });

  // Asks for a library file to import; the answer lands on window.__picked.
  const askForFile = () =>
    app.session.execute(`window.__picked = undefined;
      window.__kestrovanAdapter.invoke("import_library_file", {}).then(
        (value) => (window.__picked = { ok: true, value }),
        (error) => (window.__picked = { ok: false, error: String(error) }));`);

  const chooser = (title) => until(() => shownWindows(app, title).filter((id) => id !== main), (ids) => ids.length === 1, 15000, `a chooser titled ${title}`);

  it("has a title, starts in the home folder and fits its window's height", async () => {
    const contents = '{"kind":"kv-home-file"}';
    writeFileSync(path.join(app.home, "kv-home.json"), contents);
    await askForFile();
    const [dialog] = await chooser("^Import from File$");
    assert.equal(windowName(app, dialog), "Import from File");

    const parent = outerBox(app, main);
    const box = outerBox(app, dialog);
    assert.ok(box.height <= parent.height, `the chooser is taller than its window: ${JSON.stringify({ parent, box })}`);

    // A bare name typed into the chooser names a file of the folder it shows.
    xdotool(app, "windowactivate", "--sync", dialog);
    xdotool(app, "type", "--delay", "40", "kv-home.json");
    await new Promise((resolve) => setTimeout(resolve, 400));
    xdotool(app, "key", "Return");
    const picked = await app.waitFor("return window.__picked;", [], 15000);
    assert.deepEqual(picked, { ok: true, value: contents });
  });

  it("opens the key chooser in ~/.ssh, which the chooser hides as a dot folder", async () => {
    const folder = path.join(app.home, ".ssh");
    mkdirSync(folder, { recursive: true });
    execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-C", "e2e", "-f", path.join(folder, "kv-key")]);
    await app.session.execute(`window.__picked = undefined;
      window.__kestrovanAdapter.invoke("authorization_pick_key", { id: crypto.randomUUID() }).then(
        (value) => (window.__picked = { ok: true, value }),
        (error) => (window.__picked = { ok: false, error: String(error) }));`);
    const [dialog] = await chooser("^Choose SSH Key$");
    xdotool(app, "windowactivate", "--sync", dialog);
    xdotool(app, "type", "--delay", "40", "kv-key");
    await new Promise((resolve) => setTimeout(resolve, 400));
    xdotool(app, "key", "Return");
    const picked = await app.waitFor("return window.__picked;", [], 15000);
    assert.equal(picked.ok, true, picked.error);
    assert.match(picked.value, /^vault-key:[0-9a-f-]{36}\/kv-key$/);
  });

  it("titles the chooser in the menu's language", async () => {
    const set = await app.invoke("set_menu_language", { language: "de", preference: "de", broadcast: false });
    assert.equal(set.ok, true, set.error);
    await askForFile();
    const [dialog] = await chooser("^Importieren aus Datei$");
    xdotool(app, "windowactivate", "--sync", dialog);
    xdotool(app, "key", "Escape");
    assert.deepEqual(await app.waitFor("return window.__picked;", [], 15000), { ok: true, value: null });
  });
});
