// The emulator's serialize add-on, loaded when a tab moves to another window.
export { SerializeAddon } from "@xterm/addon-serialize";
