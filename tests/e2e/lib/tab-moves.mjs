// Sending a tab into a new window as a user does (its menu, or a drag out of its window
// with the X pointer) and waiting for the outcome in the window it leaves.
import { chooseFromTabMenu, until, xdotool } from "./harness.mjs";
import { activeTabPoint, drag, screenPoint, windowLabels } from "./pointer.mjs";

// The active tab's menu: "New window", then "Move tab to new window".
export const moveByMenu = (app) => chooseFromTabMenu(app, ["New window", "Move tab to new window"]);

// The X ids of the application's shown windows.
export const shownWindows = (app) =>
  xdotool(app, "search", "--onlyvisible", "--name", "^Kestrovan$").trim().split("\n").filter(Boolean).sort();

// Drags the active tab of the X window `windowId` out of it, to below the windows: a new
// window opens under the pointer.
export async function dragOut(app, windowId) {
  xdotool(app, "windowraise", windowId);
  const from = await screenPoint(app, windowId, activeTabPoint);
  await drag(app, from, { x: from.x + 200, y: 1060 });
}

// Where a move or duplicate out of this window stands once under way: "failed" (the move's
// notice shows), "done" (the strip is no longer busy, without a notice) or "" (still busy).
const outcomeHere = `const notice = document.getElementById("tab-notification");
  if (notice && !notice.hidden && notice.textContent.includes("Could not move")) return "failed";
  return document.getElementById("terminal-tabs").getAttribute("aria-busy") === "true" ? "" : "done";`;

// Runs `act` (in the driver's current window) until a new window has the tab; that
// window's label. A new window's page must answer within 8 s; on a loaded machine its
// start-up can take longer, and the tab then stays where it was, with its session running
// and the move's notice shown: again.
export async function sendToNewWindow(app, act) {
  for (let attempt = 1; ; attempt++) {
    const labels = await windowLabels(app);
    await app.session.execute(`const notice = document.getElementById("tab-notification"); if (notice) notice.hidden = true;`);
    await act();
    const outcome = await until(
      async () => {
        const opened = (await windowLabels(app)).find((label) => !labels.includes(label));
        const here = await app.session.execute(outcomeHere);
        // Without a new window "done" only means the act has not begun yet.
        return here === "failed" ? { failed: true } : opened && here === "done" ? { opened } : null;
      },
      Boolean,
      30000,
      "the move's outcome",
    );
    if (outcome.opened) return outcome.opened;
    if (attempt === 5) throw new Error("the tab did not reach a new window in five attempts");
  }
}
