// The page's entry: guards the shell's keys, marks the drag regions, leads Tab on to the
// window buttons and starts the window.
// First: its key listener must run before every other.
import "./support/key-blocker";
import "./styles/index.css";
import { isInsideShell, traceMark } from "./platform";
import { detach } from "./support/detach";
import { installDragRegions } from "./support/drag-region";
import { installKeyGuards } from "./support/key-guards";
import { installWindowButtonsFocus } from "./support/window-buttons-focus";
import { startWindow } from "./startup/start-window";
import { startupSteps } from "./startup/startup-steps";

traceMark("page_script");
if (isInsideShell()) {
  installKeyGuards();
  installDragRegions();
  installWindowButtonsFocus();
}

detach(startWindow(startupSteps), "Unable to start the window");
