// Where a dragged library item or folder would land in a sidebar list.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
}

export interface GroupGeometry {
  id: string | null;
  bounds: Box;
  headerBottom: number;
  items: ReadonlyArray<{ id: string; bounds: Box }>;
}

export interface DropPosition {
  groupId: string | null;
  beforeId?: string;
  line?: { x: number; y: number; width: number };
}

function middle(box: Box): number {
  return (box.top + box.bottom) / 2;
}

function lineAt(box: Box, y: number, list: Box): { x: number; y: number; width: number } {
  const held = Math.min(Math.max(y, list.top + 1), list.bottom - 1);
  return { x: box.left, y: held, width: box.width };
}

export function computeDropPosition(
  kind: "folder" | "item",
  groups: readonly GroupGeometry[],
  x: number,
  y: number,
  list: Box,
): DropPosition | undefined {
  if (groups.length === 0) return undefined;
  if (x < list.left || x > list.right || y < list.top || y > list.bottom) return undefined;

  if (kind === "folder") {
    const folders = groups.filter((group) => group.id !== null);
    if (folders.length === 0) return undefined;
    const target = folders.find((group) => middle(group.bounds) > y);
    if (target) {
      return { groupId: null, beforeId: target.id as string, line: lineAt(target.bounds, target.bounds.top - 4, list) };
    }
    const last = groups[groups.length - 1];
    return { groupId: null, line: lineAt(last.bounds, last.bounds.bottom + 4, list) };
  }

  const group = groups.find((candidate) => candidate.bounds.bottom >= y) ?? groups[groups.length - 1];
  if (y <= group.headerBottom || group.items.length === 0) return { groupId: group.id };
  const target = group.items.find((item) => middle(item.bounds) > y);
  if (target) return { groupId: group.id, beforeId: target.id, line: lineAt(target.bounds, target.bounds.top, list) };
  const last = group.items[group.items.length - 1];
  return { groupId: group.id, line: lineAt(last.bounds, last.bounds.bottom, list) };
}
