// The native menu's "Settings…" reaches the focused window's page as "open-settings";
// the View items arrive as "layout-toggle" (the layout controller's own).
import { currentWindow, isInsideShell } from "../platform";
import { isLocked } from "../security/security-state";
import type { TabManager } from "../tabs/tab-manager-types";

export async function listenToMenu(tabs: TabManager): Promise<void> {
  if (!isInsideShell()) return;
  await currentWindow().listen<unknown>("open-settings", () => {
    if (!isLocked()) tabs.openSettings();
  });
}
