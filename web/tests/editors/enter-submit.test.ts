import { describe, expect, it } from "vitest";
import { submitOnEnter } from "../../src/editors/enter-submit";

interface Case {
  name: string;
  field: string;
  key?: Partial<KeyboardEventInit>;
  before?: (form: HTMLFormElement) => void;
  submits: boolean;
}

const cases: Case[] = [
  { name: "a text field", field: "input[name=host]", submits: true },
  { name: "a password field", field: "input[type=password]", submits: true },
  { name: "a number field", field: "input[name=port]", submits: true },
  { name: "a text area keeps its new line", field: "textarea", submits: false },
  { name: "a check box", field: "input[type=checkbox]", submits: false },
  { name: "a key some handler took", field: "input[name=host]", before: (form) => form.querySelector("input[name=host]")!.addEventListener("keydown", (event) => event.preventDefault()), submits: false },
  { name: "a key of an input method", field: "input[name=host]", key: { isComposing: true }, submits: false },
  { name: "a key with a modifier", field: "input[name=host]", key: { ctrlKey: true }, submits: false },
  { name: "another key", field: "input[name=host]", key: { key: "a" }, submits: false },
  { name: "a disabled default button", field: "input[name=host]", before: (form) => (form.querySelector<HTMLButtonElement>("button[type=submit]")!.disabled = true), submits: false },
];

function makeForm(): HTMLFormElement {
  const form = document.createElement("form");
  form.innerHTML = `<input name="host"><input name="port" type="number"><input type="password"><input type="checkbox">
    <textarea></textarea><button type="button">Cancel</button><button type="submit" name="connect">Connect</button>`;
  document.body.append(form);
  return form;
}

describe("Enter in an editor's field", () => {
  it.each(cases)("$name", ({ field, key, before, submits }) => {
    const form = makeForm();
    const submitters: Array<HTMLElement | null> = [];
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      submitters.push(event.submitter);
    });
    submitOnEnter(form);
    before?.(form);
    const target = form.querySelector(field)!;
    const event = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true, ...key });
    target.dispatchEvent(event);
    // Submitted once, by the default button, and the engine's own submission is held back.
    expect(submitters).toEqual(submits ? [form.querySelector("button[type=submit]")] : []);
    if (submits) expect(event.defaultPrevented).toBe(true);
    form.remove();
  });
});
