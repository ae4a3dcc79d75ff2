// The page's entry: guards the shell's keys, marks the drag regions and starts the window.
// First: its key listener must run before every other.
import "./support/key-blocker";
import "./styles/index.css";
import { isInsideShell, traceMark } from "./platform";
import { detach } from "./support/detach";
import { installDragRegions } from "./support/drag-region";
import { installKeyGuards } from "./support/key-guards";
import { startWindow } from "./startup/start-window";
import { startupSteps } from "./startup/startup-steps";

traceMark("page_script");
if (isInsideShell()) {
  installKeyGuards();
  installDragRegions();
}

detach(startWindow(startupSteps), "Unable to start the window");
