// The VPN sidebar; loaded at start-up beside the WireGuard library.
import type { TabManager } from "../tabs/tab-manager-types";

export function initializeVpnSidebar(_tabs: Pick<TabManager, "ready">): void {}
