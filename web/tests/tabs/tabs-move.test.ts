import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/platform", async () => (await import("../helpers/sessions-fakes")).platformFake);

import { createTabMove, type MoveHost } from "../../src/tabs/tab-move";
import type { TabRecord } from "../../src/tabs/core/tab-record";
import { backend } from "../helpers/sessions-fakes";

const ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Two tabs whose buttons lie at x 0–100 and 100–200.
function setUp(tabs: TabRecord[], restore: () => Promise<void> = () => Promise.resolve()) {
  let active: string | null = tabs[0]?.id ?? null;
  const host: MoveHost = {
    tabs,
    find: (id) => tabs.find((tab) => tab.id === id),
    blocked: () => false,
    setBusy: () => undefined,
    activeId: () => active,
    setActive: (id) => {
      active = id;
    },
    draw: () => undefined,
    closeForced: async (id) => {
      tabs.splice(
        tabs.findIndex((tab) => tab.id === id),
        1,
      );
    },
    guard: () => undefined,
    handler: () => ({ prepare: async () => undefined, restore, resume: () => undefined }),
    layout: () => undefined,
    buttons: () =>
      tabs.map((_, index) => {
        const element = document.createElement("div");
        element.getBoundingClientRect = () => new DOMRect(index * 100, 0, 100, 40);
        return element;
      }),
  };
  return { move: createTabMove(host), active: () => active };
}

const answers = (): unknown[] => backend.called("tab_transfer_ready").map((args) => args.accepted);

describe("receiving a moved tab", () => {
  beforeEach(() => backend.reset());

  it("inserts it by the drop point, restores it and answers yes", async () => {
    const tabs: TabRecord[] = [
      { id: "a", title: "a" },
      { id: "b", title: "b" },
    ];
    const { move, active } = setUp(tabs);
    await move.receive({ transfer: { tab: { id: ID, title: null }, layout: {} }, position: 120 });
    expect(tabs.map((tab) => tab.id)).toEqual(["a", ID, "b"]);
    expect(active()).toBe(ID);
    expect(answers()).toEqual([true]);
    // One incoming tab at a time until it is committed.
    await move.receive({ transfer: { tab: { id: "c", title: null }, layout: {} }, position: 0 });
    expect(answers()).toEqual([true, false]);
    move.committed(ID);
    await move.receive({ transfer: { tab: { id: "c", title: null }, layout: {} }, position: 0 });
    expect(tabs.map((tab) => tab.id)).toEqual(["c", "a", ID, "b"]);
  });

  it("refuses a second settings tab, a tab it holds and an editor of the same record", async () => {
    const editor = { type: "server" as const, entityId: "s1", create: false, folderId: null };
    const tabs: TabRecord[] = [
      { id: "a", title: null, kind: "settings" },
      { id: "e", title: null, kind: "editor", editor },
    ];
    const { move } = setUp(tabs);
    for (const tab of [
      { id: ID, title: null, kind: "settings" as const },
      { id: "a", title: null },
      { id: ID, title: null, kind: "editor" as const, editor: { ...editor } },
    ]) {
      await move.receive({ transfer: { tab, layout: {} }, position: 0 });
    }
    expect(answers()).toEqual([false, false, false]);
    expect(tabs).toHaveLength(2);
  });

  it("removes a tab it could not restore and gives the active tab back", async () => {
    const tabs: TabRecord[] = [{ id: "a", title: "a" }];
    const { move, active } = setUp(tabs, () => Promise.reject("The destination tab closed."));
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await move.receive({ transfer: { tab: { id: ID, title: null }, layout: {} }, position: 500 });
    expect(tabs.map((tab) => tab.id)).toEqual(["a"]);
    expect(active()).toBe("a");
    expect(answers()).toEqual([false]);
  });
});
