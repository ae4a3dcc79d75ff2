// The open terminal tabs of saved servers across windows, as plain records: this window's
// own, the back end's merged list of all windows, and how they are grouped and named.
import { translate } from "../../i18n/core/translate";
import { isTerminalKind, type TabRecord } from "../../tabs/core/tab-record";

export interface ServerTabEntry {
  id: string;
  serverId: string;
  position: number;
  window: string;
  windowNumber: number;
}

export interface ServerTabSnapshot {
  revision: number;
  entries: ServerTabEntry[];
}

export type ServerTabAction = "activate" | "close";

// This window's terminal tabs of saved servers, numbered by their place in the strip.
export function localEntries(tabs: readonly TabRecord[], label: string): ServerTabEntry[] {
  const entries: ServerTabEntry[] = [];
  tabs.forEach((tab, index) => {
    if (tab.serverId && isTerminalKind(tab))
      entries.push({ id: tab.id, serverId: tab.serverId, position: index + 1, window: label, windowNumber: 0 });
  });
  return entries;
}

// The local entries first, then the other windows' in the snapshot's order, grouped by
// server; an id seen before is skipped.
export function groupEntries(
  local: readonly ServerTabEntry[],
  snapshot: ServerTabSnapshot,
  label: string,
): Map<string, ServerTabEntry[]> {
  const seen = new Set<string>();
  const groups = new Map<string, ServerTabEntry[]>();
  for (const entry of [...local, ...snapshot.entries.filter((other) => other.window !== label)]) {
    if (seen.has(entry.id)) continue;
    seen.add(entry.id);
    const group = groups.get(entry.serverId) ?? [];
    group.push(entry);
    groups.set(entry.serverId, group);
  }
  return groups;
}

export function lineLabel(entry: ServerTabEntry, label: string): string {
  const tab = translate("serverTabPosition", { number: entry.position });
  if (entry.window === label) return tab;
  return `${translate("serverTabWindow", { number: entry.windowNumber })} · ${tab}`;
}

// The back end's lists arrive out of order: only a newer, well-formed one replaces the held one.
export function newerSnapshot(held: ServerTabSnapshot, snapshot: ServerTabSnapshot | null | undefined): snapshot is ServerTabSnapshot {
  return !!snapshot && Array.isArray(snapshot.entries) && snapshot.revision > held.revision;
}

// What this window reports of its own tabs.
export function reportedTabs(tabs: readonly TabRecord[], label: string): Array<Pick<ServerTabEntry, "id" | "serverId" | "position">> {
  return localEntries(tabs, label).map(({ id, serverId, position }) => ({ id, serverId, position }));
}
