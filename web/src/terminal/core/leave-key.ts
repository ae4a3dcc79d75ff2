// Shift+Tab is the one key that takes the focus out of the terminal, so the program never
// gets it: a key either goes to the program or moves the focus, never both.
import { keyName } from "../../support/core/key-name";

export interface TerminalKeyPress {
  key: string;
  code: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export function leavesTerminal(press: TerminalKeyPress): boolean {
  return keyName(press) === "Tab" && press.shiftKey && !press.ctrlKey && !press.altKey && !press.metaKey;
}
