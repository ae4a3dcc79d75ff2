// The page's entry: guards the shell's keys, marks the drag regions and starts the window.
import "./styles/index.css";
import { isInsideShell } from "./platform";
import { installDragRegions } from "./shell/drag-region";
import { installKeyGuards } from "./shell/key-guards";
import { startWindow } from "./shell/start-window";
import { startupSteps } from "./shell/startup-steps";

if (isInsideShell()) {
  installKeyGuards();
  installDragRegions();
}

void startWindow(startupSteps);
