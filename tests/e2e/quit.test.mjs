// Quitting the real application by closing its window while a terminal tab's session is busy
// printing: the process must end on its own, with status 0 (a crash or a hang while tearing
// down live sessions is what this catches).
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { buildCloseWindows, closeWindows, exitRecorder } from "./lib/closing.mjs";
import { terminalText, typeInTerminal } from "./lib/harness.mjs";
import { startServerSession } from "./lib/server-session.mjs";
import { skipReason } from "./lib/sshd.mjs";
import { ENTER } from "./lib/webdriver.mjs";

const binary = process.env.KESTROVAN_BINARY ?? path.resolve("build/app/kestrovan");

describe("quitting", { skip: skipReason() }, () => {
  let session;
  let app;
  let exit;
  let closeTool;

  before(async () => {
    session = await startServerSession("quit", {
      app: ({ folder }) => {
        closeTool = buildCloseWindows(folder);
        exit = exitRecorder(folder, binary);
        return { binary: exit.wrapper };
      },
    });
    app = session.app;
  });

  // The application has ended by then: its stop finds nothing to stop.
  after(() => session?.stop().catch(() => undefined));

  it("ends cleanly when its window is closed during a session's output flood", async () => {
    await session.openTab();
    await typeInTerminal(app, `yes${ENTER}`);
    await app.waitFor(`${terminalText} return /(^y\\s*$\\n?){5}/m.test(terminalText());`);

    assert.equal(closeWindows(app, closeTool), 1);
    const status = await exit.ended();
    assert.ok(status !== null, "the application was still running 20 s after its window closed");
    assert.equal(status, "0");
  });
});
