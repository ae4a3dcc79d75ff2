// @vitest-environment node
// The WireGuard page's save and check state runs without a DOM.
import { describe, expect, it } from "vitest";
import { folderOptions, saveRequest, WireGuardPageState } from "../../src/wireguard/core/page-state";

const status = { received: 10, sent: 20, connected: true, finished: false };

describe("WireGuard page state", () => {
  it.each([
    { name: "an idle page", set: (_: WireGuardPageState) => undefined, locked: false, may: true },
    { name: "a save under way", set: (state: WireGuardPageState) => void state.startSave(), locked: false, may: false },
    { name: "a check under way", set: (state: WireGuardPageState) => state.startCheck("r1"), locked: false, may: false },
    { name: "a closed page", set: (state: WireGuardPageState) => void (state.disposed = true), locked: false, may: false },
    { name: "a locked vault", set: (_: WireGuardPageState) => undefined, locked: true, may: false },
  ])("lets a save or check start on $name: $may", ({ set, locked, may }) => {
    const state = new WireGuardPageState();
    set(state);
    expect(state.mayStart(locked)).toBe(may);
  });

  it("drops the answers of a check that was cancelled or replaced", () => {
    const state = new WireGuardPageState();
    state.startCheck("r1");
    expect(state.progress("r1", status)).toBe(true);
    state.startCheck("r2");
    expect(state.status).toBeUndefined();
    expect(state.progress("r1", { ...status, sent: 99 })).toBe(false);
    state.checkFailed("r1", "late refusal");
    expect(state.checkEnded("r1")).toBe(false);
    expect(state).toMatchObject({ checking: true, checkError: "", status: undefined });
    state.checkFailed("r2", "refused");
    expect(state.checkEnded("r2")).toBe(true);
    expect(state).toMatchObject({ checking: false, checkError: "refused" });
  });

  it("names the request a cancel stops, once", () => {
    const state = new WireGuardPageState();
    expect(state.cancelCheck()).toBeUndefined();
    state.startCheck("r1");
    state.progress("r1", status);
    expect(state.cancelCheck()).toBe("r1");
    expect(state).toMatchObject({ checking: false, status: undefined, checkError: "" });
    expect(state.cancelCheck()).toBeUndefined();
  });

  it("lets a save report only while no lock came in between and the page is open", () => {
    const state = new WireGuardPageState();
    const before = state.startSave();
    state.startCheck("r1");
    expect(state.locked()).toBe("r1");
    expect(state.saveCounts(before)).toBe(false);
    const after = state.startSave();
    expect(state.saveCounts(after)).toBe(true);
    state.disposed = true;
    expect(state.saveCounts(after)).toBe(false);
  });

  it("clears a save error only once what it is about is mended", () => {
    const state = new WireGuardPageState();
    state.errorShown("bad configuration", "config");
    expect([state.mends("name"), state.mends("config")]).toEqual([false, true]);
    state.errorShown("");
    expect(state.mends("config")).toBe(false);
    state.errorShown("unavailable");
    expect(state.mends("name")).toBe(false);
  });

  it.each([
    { name: "an idle page", saving: false, checking: false, config: "", may: true },
    { name: "typed configuration", saving: false, checking: false, config: "[Interface]", may: false },
    { name: "a save under way", saving: true, checking: false, config: "", may: false },
    { name: "a check under way", saving: false, checking: true, config: "", may: false },
  ])("lets the tab move with $name: $may", ({ saving, checking, config, may }) => {
    const state = new WireGuardPageState();
    state.saving = saving;
    state.checking = checking;
    expect(state.mayTransfer(config)).toBe(may);
  });

  it("blocks the buttons for a saved profile that is gone", () => {
    const state = new WireGuardPageState();
    expect([state.buttonsBlocked(false, false), state.buttonsBlocked(true, false), state.buttonsBlocked(false, true)]).toEqual([false, true, true]);
  });
});

describe("WireGuard page choices and requests", () => {
  const texts = { none: "None", missing: "Gone" };
  it.each([
    { chosen: "", values: ["", "f1"] },
    { chosen: "f1", values: ["", "f1"] },
    { chosen: "f9", values: ["", "f1", "f9"] },
  ])("offers the folders for the chosen '$chosen'", ({ chosen, values }) => {
    const options = folderOptions([{ id: "f1", name: "Work" }], chosen, texts);
    expect(options.map((entry) => entry.value)).toEqual(values);
    if (values.includes("f9")) expect(options.at(-1)?.text).toBe("Gone");
  });

  it.each([
    { isNew: true, request: { id: null, name: "n", folderId: null, config: "[Interface]" } },
    { isNew: false, request: { id: "p1", name: "n", folderId: null, config: "" } },
  ])("sends the configuration only for a new profile (new: $isNew)", ({ isNew, request }) => {
    expect(saveRequest(isNew, "p1", { name: "n", folderId: null, config: "[Interface]" })).toEqual(request);
  });
});
