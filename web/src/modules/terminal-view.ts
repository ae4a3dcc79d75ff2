// The terminal view with its emulator; loaded when the first terminal opens.
export { createTerminalView } from "../terminal/view";
