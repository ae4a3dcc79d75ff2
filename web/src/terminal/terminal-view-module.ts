// The on-demand terminal module: its only export makes a terminal view.
export { createTerminalView } from "./view";
