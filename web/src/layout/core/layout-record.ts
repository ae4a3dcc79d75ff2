// The layout record: which parts around the tabs a window shows.
import { REJECTIONS, refuse } from "../../platform/commands";

export type LeftSidebarMode = "servers" | "authorizations" | "vpn";
export type LayoutPart = "leftSidebar" | "rightSidebar" | "statusBar";

export interface LayoutRecord {
  leftSidebar: boolean;
  rightSidebar: boolean;
  statusBar: boolean;
  leftSidebarMode?: LeftSidebarMode;
}

export const LAYOUT_STORAGE_KEY = "kestrovan.layout.v1";
export const LAYOUT_PARTS: readonly LayoutPart[] = ["leftSidebar", "rightSidebar", "statusBar"];
const MODES: readonly string[] = ["servers", "authorizations", "vpn"];
const FIELDS: readonly string[] = [...LAYOUT_PARTS, "leftSidebarMode"];

export function defaultLayout(): LayoutRecord {
  return { leftSidebar: false, rightSidebar: false, statusBar: false };
}

export function isLayoutPart(value: unknown): value is LayoutPart {
  return typeof value === "string" && (LAYOUT_PARTS as readonly string[]).includes(value);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const prototype: unknown = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

// Field by field: what is malformed falls back to the default.
export function parseStoredLayout(text: string | null): LayoutRecord {
  const layout = defaultLayout();
  try {
    const value: unknown = JSON.parse(text ?? "null");
    if (!isPlainObject(value)) return layout;
    if (value.leftSidebarMode === "authorizations" || value.leftSidebarMode === "vpn") {
      layout.leftSidebarMode = value.leftSidebarMode;
    }
    for (const part of LAYOUT_PARTS) {
      if (typeof value[part] === "boolean") layout[part] = value[part];
    }
  } catch {
    return defaultLayout();
  }
  return layout;
}

// The strict check for imported files and backups.
export function validateLayout(value: unknown): LayoutRecord {
  if (!isPlainObject(value)) refuse(REJECTIONS.invalidPreferences);
  if (Object.keys(value).some((key) => !FIELDS.includes(key))) refuse(REJECTIONS.invalidPreferences);
  if (LAYOUT_PARTS.some((part) => typeof value[part] !== "boolean")) refuse(REJECTIONS.invalidPreferences);
  if ("leftSidebarMode" in value && !MODES.includes(value.leftSidebarMode as string)) refuse(REJECTIONS.invalidPreferences);
  return { ...value } as unknown as LayoutRecord;
}

export function copyLayout(layout: LayoutRecord): LayoutRecord {
  return { ...layout };
}
