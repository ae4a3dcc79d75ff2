// What a saved command may hold to be sent to a terminal, and how it is sent, and
// what is taken out of a pasted text, so that neither runs a part of it by accident.

// Every C0 and C1 control and DEL except tab, line feed and carriage return. An escape
// (or the one-character CSI) would let the text end a bracketed paste early and run
// what follows.
const CONTROLS = "\\u0000-\\u0008\\u000b\\u000c\\u000e-\\u001f\\u007f-\\u009f";
// In a saved command a carriage return counts only in front of a line feed.
const UNSAFE = new RegExp(`[${CONTROLS}]|\\r(?!\\n)`);
const PASTE_CONTROLS = new RegExp(`[${CONTROLS}]`, "g");

export function hasUnsafeControl(text: string): boolean {
  return UNSAFE.test(text);
}

export type SendPlan =
  // Held back: shown to the user, never sent raw.
  | { kind: "refuse" }
  // One paste: a single line, or several inside bracketed paste.
  | { kind: "paste" }
  // Several lines inserted where the shell would run them one by one: only when the
  // user agrees.
  | { kind: "ask" };

// Running a command is the user's own request to run every line of it, so only an
// insert asks first.
export function commandSendPlan(text: string, bracketedPaste: boolean, execute: boolean): SendPlan {
  if (hasUnsafeControl(text)) return { kind: "refuse" };
  if (!text.includes("\n") || bracketedPaste || execute) return { kind: "paste" };
  return { kind: "ask" };
}

export interface PasteText {
  text: string;
  // Whether controls were taken out, for the notice that says so.
  removed: boolean;
}

// A pasted text as it may reach the terminal. While the remote program has bracketed
// paste on, it treats the text as typed data: the controls go, so that the text cannot
// end the bracket. Without it the text is sent as it is, as every line of it runs anyway.
export function pasteText(text: string, bracketedPaste: boolean): PasteText {
  if (!bracketedPaste) return { text, removed: false };
  const clean = text.replace(PASTE_CONTROLS, "");
  return { text: clean, removed: clean.length !== text.length };
}
