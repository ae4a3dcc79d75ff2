// The VPN sidebar; loaded at start-up beside the WireGuard library.
import type { TabManager } from "../shell/startup-steps";

export function initializeVpnSidebar(_tabs: TabManager): void {}
