// A second local user against the first one's data: a real account made for the test tries,
// as itself, to read, change, replace or lock whatever the application keeps in its data
// folder and in the web view's data folder (the page's libraries and commands). Nothing may
// succeed, also where those folders were once left open to everyone; and a file that user
// planted in such a folder stops the application at start instead of being used.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { chmodSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Kestrovan, binary } from "./lib/harness.mjs";

const IDENTIFIER = "com.orlenz.kestrovan";
const OTHER = `kvother${process.pid}`.slice(0, 31);
const MARKER = "library-kept-from-other-users";

function skipReason() {
  if (process.getuid?.() !== 0) return "needs root to make a second user";
  return false;
}

// Runs `read`; undefined when the entry went away meanwhile (the web view makes and removes
// its storage's journal files as it writes).
function unlessGone(read) {
  try {
    return read();
  } catch (error) {
    if (error.code === "ENOENT") return undefined;
    throw error;
  }
}

// Every folder and file below `top`, links left out, as [folders, files].
function tree(top) {
  const folders = [];
  const files = [];
  const walk = (folder) => {
    folders.push(folder);
    for (const name of unlessGone(() => readdirSync(folder)) ?? []) {
      const entry = path.join(folder, name);
      const info = unlessGone(() => lstatSync(entry));
      if (info?.isDirectory()) walk(entry);
      else if (info && !info.isSymbolicLink()) files.push(entry);
    }
  };
  walk(top);
  return [folders, files];
}

// Opens everything up as careless modes would: folders 0777, files 0666.
function openUp(top) {
  const [folders, files] = tree(top);
  for (const folder of folders) unlessGone(() => chmodSync(folder, 0o777));
  for (const file of files) unlessGone(() => chmodSync(file, 0o666));
}

// Runs `script` (JavaScript, with `targets` bound) as the second user; its printed result.
function asOther(script, targets) {
  const ids = ["-u", "-g"].map((flag) => execFileSync("id", [flag, OTHER], { encoding: "utf8" }).trim());
  const result = spawnSync(
    "setpriv",
    ["--reuid", ids[0], "--regid", ids[1], "--clear-groups", "--", process.execPath, "-e", script, JSON.stringify(targets)],
    { encoding: "utf8", cwd: "/", env: { PATH: process.env.PATH, HOME: "/nonexistent" } },
  );
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

// What the second user tries; the list of attempts that worked.
const ATTACK = `
const fs = require("node:fs");
const path = require("node:path");
const { folders, files, parents } = JSON.parse(process.argv[1]);
const worked = [];
const attempt = (what, act) => {
  try {
    act();
    worked.push(what);
  } catch {}
};
for (const folder of folders) {
  attempt("list " + folder, () => fs.readdirSync(folder));
  attempt("create in " + folder, () => fs.writeFileSync(path.join(folder, "known-hosts.json"), "{}", { flag: "wx" }));
}
for (const file of files) {
  attempt("read " + file, () => fs.readFileSync(file));
  attempt("open for writing " + file, () => fs.closeSync(fs.openSync(file, "r+")));
  attempt("replace " + file, () => fs.renameSync(file, file + ".moved"));
}
for (const parent of parents) {
  attempt("create in " + parent, () => fs.mkdirSync(path.join(parent, "${IDENTIFIER}.planted")));
  attempt("move out of " + parent, () => fs.renameSync(path.join(parent, "${IDENTIFIER}"), path.join(parent, "moved")));
}
console.log(JSON.stringify(worked));
`;

describe("another local user", { skip: skipReason() }, () => {
  let home;
  let app;
  let data;
  let web;

  before(() => {
    execFileSync("useradd", ["-M", "-s", "/usr/sbin/nologin", OTHER]);
    home = mkdtempSync(path.join(tmpdir(), "kestrovan-e2e-users-"));
    // A home anyone may enter, and a data root anyone may write: only the application's
    // own care keeps the second user out.
    chmodSync(home, 0o755);
    mkdirSync(path.join(home, "data"), { mode: 0o777 });
    chmodSync(path.join(home, "data"), 0o777);
    data = path.join(home, "data", IDENTIFIER);
    web = path.join(home, "data", "WebKit", IDENTIFIER);
  });

  after(async () => {
    await app?.stop();
    spawnSync("userdel", [OTHER]);
    if (home) rmSync(home, { recursive: true, force: true });
  });

  it("can read, change, replace or lock nothing of the first user's", async () => {
    app = await Kestrovan.start({ home });
    const status = (await app.invoke("security_status")).value;
    assert.equal(status.error, null);
    await app.session.execute(`localStorage.setItem("kestrovan-probe", arguments[0]);`, [MARKER]);
    // The web view writes its storage on its own schedule.
    const spellings = [Buffer.from(MARKER), Buffer.from(MARKER, "utf16le")];
    const holdsMarker = () =>
      tree(web)[1].some((file) => {
        const content = unlessGone(() => readFileSync(file));
        return content && spellings.some((bytes) => content.includes(bytes));
      });
    for (let i = 0; i < 200 && !holdsMarker(); i++) await sleep(100);
    assert.ok(holdsMarker(), "the page's storage never reached the disk");
    await app.stop();
    app = undefined;

    // Left open to everyone, as older versions and careless modes leave them.
    openUp(data);
    openUp(web);
    chmodSync(path.join(home, "data"), 0o777);
    chmodSync(path.join(home, "data", "WebKit"), 0o777);

    app = await Kestrovan.start({ home });
    assert.equal((await app.invoke("security_status")).value.error, null);
    const [dataFolders, dataFiles] = tree(data);
    const [webFolders, webFiles] = tree(web);
    assert.ok(dataFiles.some((file) => file.endsWith("credentials.vault")));
    assert.ok(dataFiles.some((file) => file.endsWith("vault.lock")));
    const worked = asOther(ATTACK, {
      folders: [...dataFolders, ...webFolders],
      files: [...dataFiles, ...webFiles],
      parents: [path.join(home, "data"), path.join(home, "data", "WebKit")],
    });
    assert.deepEqual(worked, []);
    await app.stop();
    app = undefined;
  });

  // A home of its own whose data root anyone may write; what the second user did there.
  function openDataRoot(script) {
    const other = mkdtempSync(path.join(tmpdir(), "kestrovan-e2e-users-"));
    chmodSync(other, 0o755);
    mkdirSync(path.join(other, "data"), { mode: 0o777 });
    chmodSync(path.join(other, "data"), 0o777);
    assert.equal(asOther(script, [path.join(other, "data")]), true);
    return other;
  }

  // Runs the application until it stops at start; its exit status and what it said.
  function startStopped(at) {
    const started = spawnSync(binary, [], {
      encoding: "utf8",
      timeout: 30000,
      env: { PATH: process.env.PATH, HOME: at, XDG_DATA_HOME: path.join(at, "data") },
    });
    return { status: started.status, said: started.stderr.trim() };
  }

  function foreignSentence(entry) {
    return (
      `${entry} belongs to another user, who may have changed what is in it. Kestrovan does not use it: ` +
      "move it away or make it yours, then start Kestrovan again."
    );
  }

  it("copies nothing another user planted as the previous version's data", () => {
    const planted = openDataRoot(
      `const fs = require("node:fs");
       const [root] = JSON.parse(process.argv[1]);
       fs.mkdirSync(root + "/com.orlenz.kestrovan.prototype", { mode: 0o755 });
       fs.writeFileSync(root + "/com.orlenz.kestrovan.prototype/known-hosts.json", "{}");
       console.log("true");`,
    );
    try {
      const previous = path.join(planted, "data", "com.orlenz.kestrovan.prototype");
      assert.deepEqual(startStopped(planted), {
        status: 101,
        said: `Unable to prepare Kestrovan data migration: ${foreignSentence(previous)}`,
      });
      assert.ok(!readdirSync(path.join(planted, "data")).includes(IDENTIFIER));
    } finally {
      rmSync(planted, { recursive: true, force: true });
    }
  });

  it("follows no WebKit link another user made in the data root", () => {
    const planted = openDataRoot(
      `const fs = require("node:fs");
       const [root] = JSON.parse(process.argv[1]);
       fs.symlinkSync(root + "/../documents", root + "/WebKit");
       console.log("true");`,
    );
    try {
      const documents = path.join(planted, "documents");
      mkdirSync(documents, { mode: 0o775 });
      chmodSync(documents, 0o775);
      assert.deepEqual(startStopped(planted), {
        status: 101,
        said: `Unable to protect Kestrovan's data: ${foreignSentence(path.join(planted, "data", "WebKit"))}`,
      });
      assert.equal(lstatSync(documents).mode & 0o777, 0o775);
      assert.deepEqual(readdirSync(documents), []);
    } finally {
      rmSync(planted, { recursive: true, force: true });
    }
  });

  it("stops at start on a known-hosts file another user planted in an open data folder", () => {
    chmodSync(data, 0o777);
    const planted = asOther(
      `const fs = require("node:fs");
       const [folder] = JSON.parse(process.argv[1]);
       fs.writeFileSync(folder + "/known-hosts.json.new", "{}");
       fs.renameSync(folder + "/known-hosts.json.new", folder + "/known-hosts.json");
       console.log("true");`,
      [data],
    );
    assert.equal(planted, true, "the open folder let the second user in");

    assert.deepEqual(startStopped(home), {
      status: 101,
      said: `Unable to protect Kestrovan's data: ${foreignSentence(`${data}/known-hosts.json`)}`,
    });
  });
});
