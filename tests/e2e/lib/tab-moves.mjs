// Sending a tab into a new window as a user does (its menu, or a drag out of its window
// with the X pointer) and waiting for the outcome in the window it leaves.
import { chooseFromTabMenu, findWindows, xdotool } from "./harness.mjs";
import { activeTabPoint, drag, screenPoint, windowLabels } from "./pointer.mjs";

// The active tab's menu: "New window", then "Move tab to new window".
export const moveByMenu = (app) => chooseFromTabMenu(app, ["New window", "Move tab to new window"]);

// The X ids of the application's shown windows.
export const shownWindows = (app) => findWindows(app, "--onlyvisible", "--name", "^Kestrovan$").sort();

// Drags the active tab of the X window `windowId` out of it, to below the windows: a new
// window opens under the pointer.
export async function dragOut(app, windowId) {
  xdotool(app, "windowraise", windowId);
  const from = await screenPoint(app, windowId, activeTabPoint);
  await drag(app, from, { x: from.x + 200, y: 1060 });
}

// Watches the strip of the driver's current window from now on: whether it has been busy
// (a move or duplicate under way) since.
const watchBusy = `window.__sendingAway = false;
  window.__busyWatch?.disconnect();
  const strip = document.getElementById("terminal-tabs");
  window.__busyWatch = new MutationObserver((records) => {
    if (records.some((record) => record.oldValue === "true") || strip.getAttribute("aria-busy") === "true") window.__sendingAway = true;
  });
  window.__busyWatch.observe(strip, { attributes: true, attributeFilter: ["aria-busy"], attributeOldValue: true });
  const notice = document.getElementById("tab-notification");
  if (notice) notice.hidden = true;`;

// Where a move or duplicate out of this window stands: "failed" (the move's notice shows),
// "done" (the strip was busy and is no longer, without a notice) or "" (not over yet).
const outcomeHere = `const notice = document.getElementById("tab-notification");
  if (notice && !notice.hidden && notice.textContent.includes("Could not move")) return "failed";
  const busy = document.getElementById("terminal-tabs").getAttribute("aria-busy") === "true";
  return window.__sendingAway && !busy ? "done" : "";`;

// Runs `act` (in the driver's current window) until a new window has the tab; that
// window's label. Only this window is asked meanwhile: the driver leaves a starting window
// alone. A new window's page must answer within 8 s; on a loaded machine its start-up can
// take longer, and the tab then stays where it was, with its session running and the
// move's notice shown: again.
export async function sendToNewWindow(app, act) {
  for (let attempt = 1; ; attempt++) {
    const labels = await windowLabels(app);
    await app.session.execute(watchBusy);
    await act();
    const outcome = await app.waitFor(outcomeHere, [], 30000);
    if (outcome === "done") return (await windowLabels(app)).find((label) => !labels.includes(label));
    if (attempt === 5) throw new Error("the tab did not reach a new window in five attempts");
  }
}
