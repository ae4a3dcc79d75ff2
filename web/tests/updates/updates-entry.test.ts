// The Updates section as the page wires it: a menu action that comes while the module still
// loads is carried out once it is there, and while an update installs no key reaches a
// handler added after the page started (the agent pause on Ctrl+Shift+Escape among them).
import { afterEach, describe, expect, it, vi } from "vitest";
// As the page's entry does: before anything else adds a key listener.
import "../../src/support/key-blocker";
import entrySource from "../../src/main.ts?raw";
import { shell } from "../helpers/shell-fake";

vi.setConfig({ testTimeout: 30000 });
vi.mock("../../src/platform", async () => (await import("../helpers/shell-fake")).platformFake);
const loading = vi.hoisted(() => ({ release: (): void => undefined }));
vi.mock("../../src/support/module-loader", () => ({
  loadModule: () =>
    new Promise((resolve) => {
      loading.release = () => resolve(import("../../src/modules/updates"));
    }),
}));

import { acceptSecurityStatus } from "../../src/security";
import { initializeUpdatesSettings } from "../../src/settings/updates-entry";

acceptSecurityStatus({ revision: 1, locked: false, protected: false, biometricEnabled: false, biometricAvailable: false, error: null });

const flush = async (): Promise<void> => {
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};
const status = (phase: string, revision: number) => ({
  revision,
  phase,
  version: "1.0.0",
  targetVersion: phase === "idle" ? null : "1.1.0",
  channel: "stable",
  downloaded: 0,
  total: null,
  error: null,
});

function mount(): { show: ReturnType<typeof vi.fn>; loaded: () => Promise<void>; section: HTMLElement } {
  const show = vi.fn();
  const tabs = { openSettings: vi.fn(), getTabs: () => [], onChange: () => () => undefined, closeForUpdate: vi.fn() };
  const section = document.createElement("section");
  initializeUpdatesSettings(section, { tabs, page: document.body, show } as never);
  const loaded = async (): Promise<void> => {
    loading.release();
    await vi.waitFor(() => expect(section.querySelector("h1")).not.toBeNull(), { timeout: 20000 });
    await flush();
  };
  return { show, loaded, section };
}

afterEach(() => shell.reset());

describe("updates section wiring", () => {
  it("carries out a menu check that arrived before the module was loaded", async () => {
    shell.inside = true;
    shell.answers.set("updates_status", () => status("idle", 1));
    shell.answers.set("updates_check", () => null);
    const { show, loaded } = mount();
    shell.emit("update-action", "check");
    await flush();
    expect(shell.calls.some((call) => call.command === "updates_check")).toBe(false);
    await loaded();
    expect(show).toHaveBeenCalledWith("updates");
    expect(shell.calls.filter((call) => call.command === "updates_check")).toHaveLength(1);
  });

  it("after a check refused for a missing signing key, says what the About panel says", async () => {
    shell.inside = true;
    let published: Omit<ReturnType<typeof status>, "targetVersion" | "error"> & { targetVersion: string | null; error: string | null } =
      status("idle", 1);
    shell.answers.set("updates_status", () => published);
    shell.answers.set("updates_check", () => {
      published = { ...status("error", 2), targetVersion: null, error: "update-key-missing" };
      throw "update-key-missing";
    });
    const { loaded, section } = mount();
    await loaded();
    const check = section.querySelector<HTMLButtonElement>("#updates-check")!;
    check.click();
    await vi.waitFor(() => expect(section.querySelector("#updates-status")?.textContent).toBe("Updates are not configured for this build."), {
      timeout: 5000,
    });
    expect(section.querySelector("#updates-error")?.textContent).toBe(
      "The update signing key has not been configured for this build. See the release setup documentation.",
    );
  });

  it("stops every key before other window handlers while an update installs", async () => {
    shell.inside = true;
    shell.answers.set("updates_status", () => status("idle", 1));
    const pause = vi.fn();
    window.addEventListener("keydown", pause, { capture: true });
    await mount().loaded();
    const chord = () =>
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", ctrlKey: true, shiftKey: true, cancelable: true }));
    chord();
    expect(pause).toHaveBeenCalledTimes(1);
    shell.emit("updates-changed", status("installing", 2));
    chord();
    expect(pause).toHaveBeenCalledTimes(1);
    shell.emit("updates-changed", status("error", 3));
    chord();
    expect(pause).toHaveBeenCalledTimes(2);
    window.removeEventListener("keydown", pause, { capture: true });
  });

  it("is the first thing the page's entry loads", () => {
    const first = entrySource.split("\n").find((line: string) => line.startsWith("import "));
    expect(first).toBe('import "./support/key-blocker";');
  });
});
