// The window's tab keys, as the desktop's terminals have them: they act from anywhere in the
// window, the terminal included, so they never reach the remote program.
export type TabKey = "previous" | "next" | "closeActive";

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export function tabKey(press: KeyPress): TabKey | undefined {
  if (!press.ctrlKey || press.altKey || press.metaKey) return undefined;
  if (press.shiftKey) return press.code === "KeyW" ? "closeActive" : undefined;
  if (press.key === "PageUp") return "previous";
  if (press.key === "PageDown") return "next";
  return undefined;
}

// The index of the tab a step selects, wrapping at both ends; undefined without tabs.
export function steppedTab(index: number, count: number, key: "previous" | "next"): number | undefined {
  if (count === 0) return undefined;
  const from = index < 0 ? 0 : index;
  return (from + (key === "next" ? 1 : count - 1)) % count;
}
