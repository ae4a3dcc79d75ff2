// What a library sidebar remembers between drawings, as plain data: the last
// good library, whether reading or saving it failed or runs, the folders folded
// while browsing and while searching, and the opened previews.
import type { LibraryView } from "./library-view";

export interface SidebarState {
  view: LibraryView;
  loadFailed: boolean;
  saving: boolean;
  collapsedBrowsing: ReadonlySet<string>;
  collapsedSearching: ReadonlySet<string>;
  openPreviews: ReadonlySet<string>;
}

export type SidebarInput =
  | { type: "loaded"; view: LibraryView }
  // A failed read keeps the last good view.
  | { type: "load-failed" }
  | { type: "save-started" }
  | { type: "saved"; view: LibraryView }
  | { type: "save-ended" }
  | { type: "toggle-folder"; key: string; searching: boolean }
  // Opens every drawn folder, or folds them all when all are open.
  | { type: "toggle-all"; keys: readonly string[]; searching: boolean }
  // A drop into a folded group opens it while browsing.
  | { type: "open-folder"; key: string }
  | { type: "search-changed" }
  | { type: "toggle-preview"; id: string };

export function initialSidebarState(): SidebarState {
  return {
    view: { version: 1, folders: [], commands: [] },
    loadFailed: false,
    saving: false,
    collapsedBrowsing: new Set(),
    collapsedSearching: new Set(),
    openPreviews: new Set(),
  };
}

export function collapsedSet(state: SidebarState, searching: boolean): ReadonlySet<string> {
  return searching ? state.collapsedSearching : state.collapsedBrowsing;
}

export function allOpen(state: SidebarState, keys: readonly string[], searching: boolean): boolean {
  const collapsed = collapsedSet(state, searching);
  return keys.every((key) => !collapsed.has(key));
}

function toggled(set: ReadonlySet<string>, key: string): Set<string> {
  const next = new Set(set);
  if (next.has(key)) next.delete(key);
  else next.add(key);
  return next;
}

function withCollapsed(state: SidebarState, searching: boolean, collapsed: Set<string>): SidebarState {
  return searching ? { ...state, collapsedSearching: collapsed } : { ...state, collapsedBrowsing: collapsed };
}

// Previews of items that are gone are forgotten with the view that dropped them.
function withView(state: SidebarState, view: LibraryView): SidebarState {
  const existing = new Set(view.commands.map((item) => item.id));
  const openPreviews = new Set([...state.openPreviews].filter((id) => existing.has(id)));
  return { ...state, view, openPreviews };
}

export function sidebarTransition(state: SidebarState, input: SidebarInput): SidebarState {
  switch (input.type) {
    case "loaded":
      return { ...withView(state, input.view), loadFailed: false };
    case "load-failed":
      return { ...state, loadFailed: true };
    case "save-started":
      return { ...state, saving: true };
    case "saved":
      return withView(state, input.view);
    case "save-ended":
      return { ...state, saving: false };
    case "toggle-folder":
      return withCollapsed(state, input.searching, toggled(collapsedSet(state, input.searching), input.key));
    case "toggle-all": {
      const open = allOpen(state, input.keys, input.searching);
      const collapsed = new Set(collapsedSet(state, input.searching));
      for (const key of input.keys) {
        if (open) collapsed.add(key);
        else collapsed.delete(key);
      }
      return withCollapsed(state, input.searching, collapsed);
    }
    case "open-folder": {
      const collapsed = new Set(state.collapsedBrowsing);
      collapsed.delete(input.key);
      return { ...state, collapsedBrowsing: collapsed };
    }
    case "search-changed":
      return { ...state, collapsedSearching: new Set() };
    case "toggle-preview":
      return { ...state, openPreviews: toggled(state.openPreviews, input.id) };
  }
}
