// The list of suggestions under a command field, completed with Tab; the suggestions and
// the keys' rules are in core/command-completions.ts.
import { translate } from "../i18n";
import { makeElement } from "../widgets/elements";
import { commandCompletions, completionStep, type Candidate } from "./core/command-completions";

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
    const step = completionStep(
      {
        key: event.key,
        shiftKey: event.shiftKey,
        ctrlKey: event.ctrlKey,
        metaKey: event.metaKey,
        altKey: event.altKey,
        composing: composing || event.isComposing || event.keyCode === 229,
        caretAtEnd: !selected() && caretAtEnd(),
      },
      showing(),
    );
    if (step === "ignore") return;
    if (step === "hide") return hide();
    event.preventDefault();
    if (step === "dismiss") {
      event.stopPropagation();
      hide();
    } else if (step === "accept") {
      accept(active);
    } else {
      const by = step === "next" ? 1 : -1;
      activate((active + by + candidates.length) % candidates.length);
    }
  });

  writeTexts();
  return { hide, translate: writeTexts };
}
