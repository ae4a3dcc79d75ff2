// Suggestions while the first words of a command are typed: common shell
// commands and the saved commands, at most five, completed with Tab.
import { translate } from "../i18n";
import { makeElement } from "../widgets/elements";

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

export interface CompletionHandle {
  hide(): void;
  translate(): void;
}

type Field = HTMLInputElement | HTMLTextAreaElement;

export function attachCommandCompletion(field: Field, source: () => readonly string[]): CompletionHandle {
  const container = makeElement("div", "command-completions");
  container.hidden = true;
  const list = makeElement("div");
  list.setAttribute("role", "listbox");
  list.id = `${field.id}-suggestions`;
  const hint = makeElement("p");
  hint.id = `${field.id}-completion-hint`;
  container.append(list, hint);
  field.after(container);
  field.setAttribute("aria-autocomplete", "list");
  field.setAttribute("aria-controls", list.id);

  let candidates: Candidate[] = [];
  let active = 0;
  let savedTexts: readonly string[] = [];
  let composing = false;
  let accepting = false;
  let computedFor = "";

  const showing = (): boolean => !container.hidden;
  const caretAtEnd = (): boolean =>
    field.selectionStart === field.value.length && field.selectionEnd === field.value.length;
  const selected = (): boolean => field.selectionStart !== field.selectionEnd;

  function writeTexts(): void {
    list.setAttribute("aria-label", translate("commandSuggestions"));
    hint.textContent = translate("commandCompletionKeys");
    for (const badge of list.querySelectorAll<HTMLElement>("[data-saved]")) badge.textContent = translate("savedCommandSuggestion");
  }

  function hide(): void {
    candidates = [];
    container.hidden = true;
    field.removeAttribute("aria-activedescendant");
    field.removeAttribute("aria-describedby");
  }

  function activate(index: number): void {
    active = index;
    list.querySelectorAll<HTMLElement>("[role=option]").forEach((option, at) => {
      option.setAttribute("aria-selected", String(at === index));
      if (at === index) field.setAttribute("aria-activedescendant", option.id);
    });
  }

  function update(): void {
    if (composing || accepting || document.activeElement !== field || selected() || field.disabled) return hide();
    const max = field.maxLength > 0 ? field.maxLength : undefined;
    candidates = commandCompletions(field.value, field.selectionStart ?? 0, savedTexts, max);
    if (candidates.length === 0) return hide();
    computedFor = field.value;
    list.replaceChildren(
      ...candidates.map((candidate, index) => {
        const option = makeElement("button", "command-completion");
        option.type = "button";
        option.tabIndex = -1;
        option.id = `${list.id}-${index}`;
        option.setAttribute("role", "option");
        option.append(makeElement("code", "", candidate.text));
        if (candidate.saved) {
          const badge = makeElement("span");
          badge.dataset.saved = "";
          option.append(badge);
        }
        option.addEventListener("pointerdown", (event) => {
          if (event.button === 0) event.preventDefault();
        });
        option.addEventListener("mousedown", (event) => event.preventDefault());
        option.addEventListener("click", () => accept(index));
        return option;
      }),
    );
    container.hidden = false;
    field.setAttribute("aria-describedby", hint.id);
    writeTexts();
    activate(0);
  }

  function accept(index: number): void {
    const candidate = candidates[index];
    if (!candidate || field.value !== computedFor || !caretAtEnd() || field.disabled || composing) return hide();
    accepting = true;
    field.focus();
    const before = field.value;
    let inserted = false;
    try {
      inserted = document.execCommand("insertText", false, candidate.suffix);
    } catch {
      inserted = false;
    }
    if (!inserted || field.value === before) {
      field.value = before + candidate.suffix;
      field.setSelectionRange(field.value.length, field.value.length);
    }
    field.dispatchEvent(new Event("input", { bubbles: true }));
    accepting = false;
    hide();
  }

  field.addEventListener("focus", () => {
    try {
      savedTexts = source();
    } catch {
      savedTexts = [];
    }
  });
  field.addEventListener("input", update);
  field.addEventListener("compositionstart", () => {
    composing = true;
    hide();
  });
  field.addEventListener("compositionend", () => {
    composing = false;
    update();
  });
  field.addEventListener("blur", hide);
  field.addEventListener("click", hide);
  (field as HTMLElement).addEventListener("keydown", (event) => {
    if (composing || event.isComposing || event.keyCode === 229) return;
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (selected() || !caretAtEnd()) return hide();
    const open = showing();
    if (event.key === "Escape") {
      if (open) {
        event.preventDefault();
        event.stopPropagation();
      }
      hide();
    } else if (event.key === "Tab" && !event.shiftKey && open) {
      event.preventDefault();
      accept(active);
    } else if ((event.key === "ArrowDown" || event.key === "ArrowUp") && !event.shiftKey && open) {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      activate((active + step + candidates.length) % candidates.length);
    } else if (event.key !== "Shift") {
      hide();
    }
  });

  writeTexts();
  return { hide, translate: writeTexts };
}
