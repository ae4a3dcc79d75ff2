// Window events the page's regions use to tell each other about changes.
export const SETTINGS_SAVED = "kestrovan:settings-saved";
export const SIDEBAR_MODE_CHANGED = "kestrovan:sidebar-mode-changed";
export const SHOW_SERVERS = "kestrovan:show-servers";
export const SHOW_VPN = "kestrovan:show-vpn";
export const LAYOUT_IMPORTED = "kestrovan:layout-imported";
export const LOCKED = "kestrovan:locked";

export function dispatchWindowEvent(name: string): void {
  window.dispatchEvent(new Event(name));
}
