// Suggestions while the first words of a command are typed: common shell commands and
// the saved commands, at most five; and what a key does to the open list.
const SINGLE_WORDS = [
  "bash", "cat", "cd", "chmod", "chown", "clear", "cp", "curl", "date", "df", "diff", "dig", "docker", "find",
  "git", "grep", "head", "hostname", "htop", "ip", "journalctl", "less", "ls", "mkdir", "mv", "nano", "ping", "ps",
  "pwd", "python3", "rsync", "scp", "sed", "sort", "ss", "ssh", "sudo", "systemctl", "tail", "tar", "top", "touch",
  "uname", "uptime", "vim", "wc", "wget", "whoami",
];
const WITH_SPACE = [
  "docker compose", "docker ps", "docker logs", "docker images", "docker inspect", "docker stats", "docker exec",
  "docker build", "docker pull", "docker compose ps", "docker compose logs", "docker compose up",
  "docker compose down", "docker compose build", "docker compose pull", "docker compose restart", "git status",
  "git diff", "git log", "git branch", "git fetch", "git pull", "git add", "git commit", "git push", "git switch",
  "git clone", "systemctl status", "systemctl restart", "systemctl start", "systemctl stop", "systemctl enable",
  "systemctl disable", "systemctl list-units",
];
const MAX_CANDIDATES = 5;
const TYPED = /^[A-Za-z][A-Za-z0-9_-]*(?:[ \t]+[A-Za-z0-9_-]*)*$/;

export interface Candidate {
  text: string;
  suffix: string;
  saved: boolean;
}

export function commandCompletions(
  value: string,
  caret: number,
  saved: readonly string[],
  maxLength = 65536,
): Candidate[] {
  if (caret !== value.length || value.length >= maxLength) return [];
  const typed = value.trimStart();
  if (typed.length < 2 || typed.length > 256 || !TYPED.test(typed)) return [];
  const prefix = typed.startsWith("sudo ") ? "sudo " : "";
  const sources: Array<[string, boolean]> = [
    ...SINGLE_WORDS.map((entry): [string, boolean] => [prefix + entry, false]),
    ...saved.map((entry): [string, boolean] => [entry, true]),
    ...WITH_SPACE.map((entry): [string, boolean] => [prefix + entry, false]),
  ];
  const offered = new Set<string>();
  const candidates: Candidate[] = [];
  for (const [text, isSaved] of sources) {
    if (candidates.length === MAX_CANDIDATES) break;
    if (text === typed || !text.startsWith(typed) || offered.has(text) || /[\r\n\0]/.test(text)) continue;
    const suffix = text.slice(typed.length);
    if (value.length + suffix.length > maxLength) continue;
    offered.add(text);
    candidates.push({ text, suffix, saved: isSaved });
  }
  return candidates;
}

// A key press at the field, as the list's rules see it.
export interface CompletionPress {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  // An input method is composing text.
  composing: boolean;
  // Nothing is selected and the caret is at the end.
  caretAtEnd: boolean;
}

// "dismiss" closes an open list and keeps the key from the page; "hide" closes it quietly.
export type CompletionStep = "ignore" | "hide" | "dismiss" | "accept" | "next" | "previous";

export function completionStep(press: CompletionPress, open: boolean): CompletionStep {
  if (press.composing || press.ctrlKey || press.metaKey || press.altKey) return "ignore";
  if (!press.caretAtEnd) return "hide";
  if (press.key === "Escape") return open ? "dismiss" : "hide";
  if (open && !press.shiftKey) {
    if (press.key === "Tab") return "accept";
    if (press.key === "ArrowDown") return "next";
    if (press.key === "ArrowUp") return "previous";
  }
  return press.key === "Shift" ? "ignore" : "hide";
}
