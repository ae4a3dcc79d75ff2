// Tasks started without waiting: a failure is reported with what was being done, and
// the Updates section says so when its module cannot be loaded.
import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/support/module-loader", () => ({
  loadModule: vi.fn(() => Promise.reject(new Error("module missing"))),
}));

import { applyLanguage } from "../../src/i18n/runtime";
import { initializeUpdatesSettings } from "../../src/settings/updates-entry";
import { detach } from "../../src/support/detach";

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => vi.restoreAllMocks());

describe("detached tasks", () => {
  it("reports a failed task with what it was doing, and nothing for one that succeeds", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const failure = new Error("refused");
    detach(Promise.reject(failure), "Unable to save the folder");
    detach(Promise.resolve("done"), "Unable to close the tab");
    await flush();
    expect(log.mock.calls).toEqual([["Unable to save the folder", failure]]);
  });

  it("shows a message in the Updates section when its module does not load", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const container = document.createElement("section");
    initializeUpdatesSettings(container, { tabs: { openSettings: vi.fn() }, page: document.body, show: vi.fn() });
    await flush();
    expect(container.querySelector("h1")?.textContent).toBe("Updates");
    expect(container.querySelector(".settings-error")?.textContent).toBe(
      "Could not load the update controls. Restart Kestrovan and try again.",
    );
    expect(log).toHaveBeenCalledWith("Unable to load the updates section", expect.any(Error));
    applyLanguage("de");
    expect(container.querySelector(".settings-error")?.textContent).toContain("Update-Steuerung");
    applyLanguage("en");
  });
});
