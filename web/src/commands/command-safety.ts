// What a saved command may hold to be sent to a terminal, and how it is sent,
// so that inserting or running it never runs a part of it by accident.

// Every C0 and C1 control and DEL except tab and line feed; a carriage return
// counts only in front of a line feed. An escape would let the text end a
// bracketed paste early and run what follows.
const UNSAFE = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]|\r(?!\n)/;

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
