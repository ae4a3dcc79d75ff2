import { describe, expect, it, vi } from "vitest";

vi.mock("../../src/platform", async () => (await import("../helpers/shell-fake")).platformFake);

import { createTerminalSessions } from "../../src/sessions/controller";
import { startWindow } from "../../src/startup/start-window";
import type { StartupSteps } from "../../src/startup/startup-steps";
import { createTabStrip } from "../../src/tabs/tab-manager";

describe("tabs and sessions in the start-up sequence", () => {
  it("start a window outside the application with one empty tab and the empty page", async () => {
    document.body.innerHTML = '<div id="app"></div>';
    const steps: StartupSteps = { createTabStrip, createTerminalSessions };
    await startWindow(steps);
    expect(document.getElementById("tab-notification")?.hidden).toBe(true);
    expect(document.querySelectorAll("#terminal-tabs .terminal-tab")).toHaveLength(1);
    expect(document.querySelector<HTMLElement>("#tab-pages .session-empty")?.hidden).toBe(false);
    expect(document.querySelector("#status-bar > span")?.textContent).toBe("Not connected");
  });
});
