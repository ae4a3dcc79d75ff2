// The set-up most end-to-end files share: a scratch folder, OpenSSH sshd on loopback (or in a
// network namespace) for the test user, and the application beside it; a terminal tab to the
// sshd on request. stop() undoes whatever was made, so a file's `after` is one call.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { Kestrovan, openTerminalTab } from "./harness.mjs";
import { PASSWORD, USER, startSshd } from "./sshd.mjs";

const scratchFolder = (name) => mkdtempSync(path.join(tmpdir(), `kestrovan-e2e-${name}-`));

// Starts the set-up named `name` (its scratch folders are called after it). Options:
// - clientKey: { file, passphrase } makes a key pair in the folder that sshd accepts
//   (its path is `key`); with keyDialog, a file dialog of the application answers with
//   that key (the answer is in the file `answerFile`, to change);
// - where: where sshd listens, as startSshd takes it;
// - app: the application's start options, or a function of the session that gives them
//   (once sshd runs, with the folder to put files in), or false for none (a file that starts
//   it itself sets `app`, and stop() stops it).
// Resolves with { folder, key, answerFile, sshd, app, scratch(label), openTab(fields), stop() }.
export async function startServerSession(name, { clientKey, keyDialog, where, sshdLines, app = {} } = {}) {
  const session = new ServerSession(scratchFolder(name), name);
  try {
    let authorizedKey = "";
    if (clientKey) {
      session.key = path.join(session.folder, clientKey.file ?? "id_ed25519");
      execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", clientKey.passphrase ?? "", "-C", "e2e", "-f", session.key]);
      authorizedKey = readFileSync(`${session.key}.pub`, "utf8");
    }
    session.sshd = await startSshd(session.folder, authorizedKey, where, sshdLines);
    let options = typeof app === "function" ? await app(session) : app;
    if (keyDialog) {
      session.answerFile = path.join(session.folder, "dialog-answer");
      writeFileSync(session.answerFile, `${session.key}\n`);
      options = { ...options, env: { ...options.env, KESTROVAN_TEST_DIALOG_ANSWER: session.answerFile } };
    }
    if (options) session.app = await Kestrovan.start(options);
    return session;
  } catch (error) {
    await session.stop().catch(() => undefined);
    throw error;
  }
}

class ServerSession {
  constructor(folder, name) {
    this.folder = folder;
    this.name = name;
    this.scratches = [folder];
  }

  // Another scratch folder, removed with the rest.
  scratch(label) {
    const made = scratchFolder(`${this.name}-${label}`);
    this.scratches.push(made);
    return made;
  }

  // Opens a terminal tab to the sshd as the test user, at its first prompt; `fields` as
  // openTerminalTab takes them (a working directory, a name to save the server under).
  openTab(fields = {}) {
    return openTerminalTab(this.app, { port: this.sshd.port, username: USER, password: PASSWORD, ...fields });
  }

  // Stops the application, then sshd, and removes the scratch folders, even when the
  // application's stop fails (its error is passed on).
  async stop() {
    try {
      await this.app?.stop();
    } finally {
      this.sshd?.daemon.kill("SIGTERM");
      for (const folder of this.scratches) rmSync(folder, { recursive: true, force: true });
    }
  }
}
