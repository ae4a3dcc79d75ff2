// The application folder that `make package` builds from the build tree: besides the program
// and its web-process module, the desktop entry and the application's icon, every one of them
// listed in the folder's marker, so that an update still takes the folder, and the release's
// version, which an update checks against the release it was offered.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { binary } from "./lib/harness.mjs";

const ENTRY = "com.orlenz.kestrovan.desktop";
const ICON = "com.orlenz.kestrovan.png";
const VERSION_FILE = "kestrovan.version";

describe("the application folder", () => {
  let out;
  let folder;

  before(() => {
    out = mkdtempSync(path.join(tmpdir(), "kestrovan-package-"));
    execFileSync("bash", [path.resolve("scripts/package.sh"), path.dirname(path.dirname(binary)), out], { stdio: "ignore" });
    folder = path.join(out, "kestrovan");
  });

  after(() => {
    if (out) rmSync(out, { recursive: true, force: true });
  });

  it("lists exactly what it holds, the desktop entry and the icon included", () => {
    const [header, program, ...listed] = readFileSync(path.join(folder, "kestrovan.contents"), "utf8").trimEnd().split("\n");
    assert.equal(header, "kestrovan application folder 1");
    assert.equal(program, "program kestrovan");
    const held = readdirSync(folder, { recursive: true })
      .filter((name) => name !== "kestrovan.contents")
      .map((name) => (statSync(path.join(folder, name)).isDirectory() ? `${name}/` : name));
    assert.deepEqual([...listed].sort(), held.sort());
    assert.ok(listed.includes(ENTRY) && listed.includes(ICON) && listed.includes(VERSION_FILE), listed.join(", "));
  });

  it("carries the release's version, in the folder and in the package", () => {
    const version = `${readFileSync(path.resolve("VERSION"), "utf8").trim()}\n`;
    assert.equal(readFileSync(path.join(folder, VERSION_FILE), "utf8"), version);
    const archive = readdirSync(out).find((name) => name.endsWith(".tar"));
    assert.equal(execFileSync("tar", ["-xOf", path.join(out, archive), VERSION_FILE], { encoding: "utf8" }), version);
  });

  it("ships a valid desktop entry that names the program and the icon beside it", () => {
    execFileSync("desktop-file-validate", [path.join(folder, ENTRY)]);
    const entry = readFileSync(path.join(folder, ENTRY), "utf8");
    assert.match(entry, /^Exec=kestrovan$/m);
    assert.match(entry, new RegExp(`^Icon=${path.basename(ICON, ".png")}$`, "m"));
    // The icon is the one the windows show.
    assert.deepEqual(readFileSync(path.join(folder, ICON)), readFileSync(path.resolve("web/public/32x32.png")));
  });
});
