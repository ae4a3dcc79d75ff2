// @vitest-environment node
// Duplicating a tab without a DOM: the real tab list, a session side whose answer the test
// chooses, and the window move's answer.
import { describe, expect, it } from "vitest";
import { duplicateTab } from "../../src/tabs/core/tab-duplicate";
import { createTabList } from "../../src/tabs/core/tab-list";
import type { TabRecord } from "../../src/tabs/core/tab-record";

type Outcome = "opens" | "fails" | "fails after the source closed" | "no handler";

interface Case {
  name: string;
  source?: Partial<TabRecord>;
  outcome: Outcome;
  newWindow?: boolean;
  move?: boolean;
  // The copy goes before the move would start.
  copyClosed?: boolean;
  blocked?: boolean;
  tabs: string[];
  active: string | null;
  log: string[];
}

function run(row: Case) {
  const list = createTabList<never>();
  list.add({ id: "a", title: "A", serverId: "s1", ...row.source });
  list.add({ id: "b", title: "B", serverId: "s2" });
  const log: string[] = [];
  let busy = false;
  let copies = 0;
  const host = {
    actionable: (tabId: string) => !row.blocked && list.find(tabId) !== undefined,
    find: list.find,
    activeId: () => list.activeId,
    setActive: (tabId: string) => void (list.activeId = tabId),
    insertCopy: (source: TabRecord) => list.insertCopy(source, `copy${++copies}`),
    setBusy: (flag: boolean) => void (busy = flag),
    draw: () => log.push(`draw busy=${busy}`),
    duplicate(sourceId: string, copyId: string) {
      if (row.outcome === "no handler") return undefined;
      log.push(`duplicate ${sourceId} -> ${copyId} active=${list.activeId}`);
      if (row.outcome === "opens") {
        if (row.copyClosed) list.remove(copyId);
        return Promise.resolve();
      }
      if (row.outcome === "fails after the source closed") list.remove(sourceId);
      return Promise.reject(new Error("refused"));
    },
    closeForced: (tabId: string) => {
      log.push(`close ${tabId} busy=${busy}`);
      list.remove(tabId);
      return Promise.resolve();
    },
    select: (tabId: string) => {
      log.push(`select ${tabId}`);
      list.activeId = tabId;
    },
    failed: () => log.push("notice"),
    move: (tabId: string) => {
      log.push(`move ${tabId}`);
      return Promise.resolve(row.move ?? true);
    },
  };
  return { list, log, host, busy: () => busy };
}

describe("duplicating a tab", () => {
  it.each<Case>([
    {
      name: "puts the copy right after its source, busy until its session opens",
      outcome: "opens",
      tabs: ["a", "copy1", "b"],
      active: "copy1",
      log: ["draw busy=true", "duplicate a -> copy1 active=copy1", "draw busy=false"],
    },
    {
      name: "keeps the copy when no session side answers",
      outcome: "no handler",
      tabs: ["a", "copy1", "b"],
      active: "copy1",
      log: ["draw busy=true", "draw busy=false"],
    },
    {
      name: "closes a copy whose session fails, no longer busy, and returns to the source",
      outcome: "fails",
      tabs: ["a", "b"],
      active: "a",
      log: ["draw busy=true", "duplicate a -> copy1 active=copy1", "close copy1 busy=false", "notice", "draw busy=false"],
    },
    {
      name: "after a failure leaves the active tab alone when the source has closed meanwhile",
      outcome: "fails after the source closed",
      tabs: ["b"],
      active: "b",
      log: ["draw busy=true", "duplicate a -> copy1 active=copy1", "close copy1 busy=false", "notice", "draw busy=false"],
    },
    {
      name: "moves a copy for a new window and returns to the tab active before",
      outcome: "opens",
      newWindow: true,
      tabs: ["a", "copy1", "b"],
      active: "b",
      log: ["draw busy=true", "duplicate a -> copy1 active=copy1", "draw busy=false", "move copy1", "select b"],
    },
    {
      name: "leaves the copy here when its move fails",
      outcome: "opens",
      newWindow: true,
      move: false,
      tabs: ["a", "copy1", "b"],
      active: "copy1",
      log: ["draw busy=true", "duplicate a -> copy1 active=copy1", "draw busy=false", "move copy1"],
    },
    {
      name: "moves nothing when the copy closed before the move",
      outcome: "opens",
      newWindow: true,
      copyClosed: true,
      tabs: ["a", "b"],
      active: "b",
      log: ["draw busy=true", "duplicate a -> copy1 active=copy1", "draw busy=false"],
    },
    {
      name: "moves nothing when the duplicate fails",
      outcome: "fails",
      newWindow: true,
      tabs: ["a", "b"],
      active: "a",
      log: ["draw busy=true", "duplicate a -> copy1 active=copy1", "close copy1 busy=false", "notice", "draw busy=false"],
    },
    {
      name: "selects an editor tab instead of copying it",
      source: { kind: "editor", editor: { type: "server", dirty: false } } as Partial<TabRecord>,
      outcome: "opens",
      tabs: ["a", "b"],
      active: "a",
      log: ["select a"],
    },
    {
      name: "selects the settings tab instead of copying it",
      source: { kind: "settings" },
      outcome: "opens",
      tabs: ["a", "b"],
      active: "a",
      log: ["select a"],
    },
    { name: "does nothing while the strip is busy", outcome: "opens", blocked: true, tabs: ["a", "b"], active: "b", log: [] },
  ])("$name", async (row) => {
    const { list, log, host, busy } = run(row);
    await duplicateTab(host, "a", row.newWindow ?? false);
    expect(list.tabs.map((tab) => tab.id)).toEqual(row.tabs);
    expect(list.activeId).toBe(row.active);
    expect(log).toEqual(row.log);
    expect(busy()).toBe(false);
  });
});
