// The parts and the left sidebar's lists with their page elements and labels.
import type { TranslationKey } from "../../i18n/core/catalogue";
import type { LayoutPart, LeftSidebarMode } from "./layout-record";

export interface PartEntry {
  part: LayoutPart;
  element: string;
  button: string;
  offLabel: TranslationKey;
  onLabel: TranslationKey;
}

export interface ModeEntry {
  mode: LeftSidebarMode;
  list: string;
  button: string;
  offLabel: TranslationKey;
  onLabel: TranslationKey;
}

export const PART_TABLE: readonly PartEntry[] = [
  { part: "leftSidebar", element: "left-sidebar", button: "toggle-left-sidebar", offLabel: "showLeftSidebar", onLabel: "hideLeftSidebar" },
  { part: "rightSidebar", element: "right-sidebar", button: "toggle-right-sidebar", offLabel: "showRightSidebar", onLabel: "hideRightSidebar" },
  { part: "statusBar", element: "status-bar", button: "toggle-status-bar", offLabel: "showStatusBar", onLabel: "hideStatusBar" },
];

export const MODE_TABLE: readonly ModeEntry[] = [
  { mode: "servers", list: "servers-sidebar", button: "toggle-left-sidebar", offLabel: "showLeftSidebar", onLabel: "hideLeftSidebar" },
  { mode: "authorizations", list: "authorizations-sidebar", button: "toggle-authorizations-sidebar", offLabel: "showAuthorizations", onLabel: "hideAuthorizations" },
  { mode: "vpn", list: "vpn-sidebar", button: "toggle-vpn-sidebar", offLabel: "showVpn", onLabel: "hideVpn" },
];
