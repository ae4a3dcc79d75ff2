// The page's entry: guards the shell's keys, marks the drag regions and starts the window.
import "./styles/index.css";
import { isInsideShell } from "./platform";
import { installDragRegions } from "./support/drag-region";
import { installKeyGuards } from "./support/key-guards";
import { startWindow } from "./startup/start-window";
import { startupSteps } from "./startup/startup-steps";

if (isInsideShell()) {
  installKeyGuards();
  installDragRegions();
}

void startWindow(startupSteps);
