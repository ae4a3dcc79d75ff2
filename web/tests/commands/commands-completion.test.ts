// @vitest-environment node
// The suggestions while a command's first words are typed, and what each key does to the list.
import { describe, expect, it } from "vitest";
import { commandCompletions, completionStep, type CompletionPress, type CompletionStep } from "../../src/commands/core/command-completions";

describe("command completion", () => {
  const texts = (value: string, saved: string[] = [], max?: number) =>
    commandCompletions(value, value.length, saved, max).map((candidate) => candidate.text);

  it.each([
    ["gi", [], ["git", "git status", "git diff", "git log", "git branch"]],
    ["gi", ["gitk --all"], ["git", "gitk --all", "git status", "git diff", "git log"]],
    ["git ", [], ["git status", "git diff", "git log", "git branch", "git fetch"]],
    ["sudo sys", ["sudo systemd-analyze"], ["sudo systemctl", "sudo systemd-analyze", "sudo systemctl status", "sudo systemctl restart", "sudo systemctl start"]],
    ["g", [], []],
    ["1s", [], []],
    ["ls /", [], []],
    ["git.", [], []],
    ["ls |", [], []],
    ["ec", ["echo one\necho two"], []],
  ])("offers for %j with saved %j: %j", (value, saved, expected) => {
    expect(texts(value, saved)).toEqual(expected);
  });

  it("offers nothing when the caret is not at the end, and nothing longer than the limit", () => {
    expect(commandCompletions("gi", 1, [])).toEqual([]);
    expect(texts("syst", [], 16)).toEqual(["systemctl", "systemctl status", "systemctl start", "systemctl stop", "systemctl enable"]);
  });

  it("gives each candidate the suffix to append and marks saved ones", () => {
    expect(commandCompletions("  up", 4, ["uptime -p"])).toEqual([
      { text: "uptime", suffix: "time", saved: false },
      { text: "uptime -p", suffix: "time -p", saved: true },
    ]);
  });
});

describe("keys at a command field with suggestions", () => {
  const press = (key: string, extra: Partial<CompletionPress> = {}): CompletionPress => ({
    key,
    shiftKey: false,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    composing: false,
    caretAtEnd: true,
    ...extra,
  });

  it.each<[string, CompletionPress, boolean, CompletionStep]>([
    ["Tab accepts", press("Tab"), true, "accept"],
    ["Shift+Tab leaves the field as usual", press("Tab", { shiftKey: true }), true, "hide"],
    ["Tab without a list moves the focus as usual", press("Tab"), false, "hide"],
    ["Down walks the list", press("ArrowDown"), true, "next"],
    ["Up walks the list back", press("ArrowUp"), true, "previous"],
    ["Escape closes an open list and goes no further", press("Escape"), true, "dismiss"],
    ["Escape without a list passes on", press("Escape"), false, "hide"],
    ["a typed letter closes the list until the next input", press("a"), true, "hide"],
    ["Shift alone keeps it", press("Shift", { shiftKey: true }), true, "ignore"],
    ["a shortcut is left alone", press("Tab", { ctrlKey: true }), true, "ignore"],
    ["Alt is left alone", press("ArrowDown", { altKey: true }), true, "ignore"],
    ["a key while composing is left to the input method", press("Tab", { composing: true }), true, "ignore"],
    ["any key with the caret inside the text closes it", press("Tab", { caretAtEnd: false }), true, "hide"],
  ])("%s", (_name, key, open, step) => {
    expect(completionStep(key, open)).toBe(step);
  });
});
