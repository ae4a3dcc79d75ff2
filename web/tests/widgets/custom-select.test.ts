import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { enhanceSelects } from "../../src/widgets/custom-select";

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function mount(markup: string): { select: HTMLSelectElement; trigger: HTMLButtonElement } {
  document.body.innerHTML = `<form><label for="pick">Pick</label>${markup}</form>`;
  const form = document.querySelector("form") as HTMLFormElement;
  enhanceSelects(form);
  const select = form.querySelector("select") as HTMLSelectElement;
  return { select, trigger: select.nextElementSibling as HTMLButtonElement };
}

const list = () => document.querySelector<HTMLElement>(".select-options");
const active = () => list()?.querySelector<HTMLElement>(".select-option.active")?.textContent;
const key = (target: Element, name: string) =>
  target.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }));

const FRUITS = `<select id="pick">
  <option>Apple</option><option selected>Banana</option><option>Cherry</option>
  <option>Damson</option><option disabled>Elder</option><option disabled>Fig</option></select>`;

beforeEach(() => {
  document.body.innerHTML = "";
});
afterEach(() => vi.restoreAllMocks());

describe("custom select", () => {
  it("stands in for the select and takes over its labels", () => {
    const { select, trigger } = mount(FRUITS);
    expect(select.hidden).toBe(true);
    expect(trigger.className).toBe("select-trigger");
    expect(trigger.id).toMatch(/^select-control-\d+$/);
    expect(trigger.getAttribute("role")).toBe("combobox");
    expect(trigger.textContent).toBe("Banana");
    const label = document.querySelector("label") as HTMLLabelElement;
    expect(label.htmlFor).toBe(trigger.id);
    expect(trigger.getAttribute("aria-labelledby")).toBe(label.id);
    enhanceSelects(document.body);
    expect(document.querySelectorAll(".select-trigger")).toHaveLength(1);
  });

  it("names a grouped option after its group and mirrors the select's state", () => {
    const { select, trigger } = mount(
      '<select id="pick" aria-invalid="true"><optgroup label="Europe"><option>Lisbon</option></optgroup></select>',
    );
    expect(trigger.textContent).toBe("Europe / Lisbon");
    expect(trigger.getAttribute("aria-invalid")).toBe("true");
    select.removeAttribute("aria-invalid");
    select.disabled = true;
    enhanceSelects(document.body);
    expect(trigger.hasAttribute("aria-invalid")).toBe(false);
    expect(trigger.disabled).toBe(true);
  });

  it("opens on the selected option and moves over choosable ones without wrapping", () => {
    const { trigger } = mount(FRUITS);
    trigger.click();
    const options = list() as HTMLElement;
    expect(options.getAttribute("role")).toBe("listbox");
    expect(trigger.getAttribute("aria-expanded")).toBe("true");
    expect(document.activeElement).toBe(options);
    expect(active()).toBe("Banana");
    key(options, "End");
    expect(active()).toBe("Damson");
    key(options, "ArrowDown");
    expect(active()).toBe("Damson");
    key(options, "Home");
    expect(active()).toBe("Apple");
    key(options, "ArrowUp");
    expect(active()).toBe("Apple");
    expect(options.getAttribute("aria-activedescendant")).toBe(`${options.id}-0`);
  });

  it("does not open when nothing can be chosen, and opens on the only choosable option", () => {
    const none = mount('<select id="pick"><option disabled>A</option><option disabled>B</option></select>');
    none.trigger.click();
    expect(list()).toBeNull();
    const one = mount('<select id="pick"><option disabled>A</option><option selected>B</option></select>');
    key(one.trigger, "ArrowDown");
    expect(active()).toBe("B");
  });

  it("finds options by typed text, starting anew after a pause", () => {
    const now = vi.spyOn(Date, "now");
    const { trigger } = mount(
      '<select id="pick"><option>Sapphire</option><option>Seal</option><option>Sequoia</option><option selected>Zinc</option></select>',
    );
    trigger.click();
    const options = list() as HTMLElement;
    now.mockReturnValue(10_000);
    key(options, "s");
    expect(active()).toBe("Sapphire");
    now.mockReturnValue(10_500);
    key(options, "e");
    expect(active()).toBe("Seal");
    now.mockReturnValue(10_900);
    key(options, "q");
    expect(active()).toBe("Sequoia");
    now.mockReturnValue(12_000);
    key(options, "z");
    expect(active()).toBe("Zinc");
  });

  it("sends input and change only when the value changes", () => {
    const { select, trigger } = mount(FRUITS);
    const events: string[] = [];
    select.addEventListener("input", () => events.push("input"));
    select.addEventListener("change", () => events.push("change"));
    trigger.click();
    key(list() as HTMLElement, "Enter");
    expect(list()).toBeNull();
    expect(events).toEqual([]);
    expect(document.activeElement).toBe(trigger);
    trigger.click();
    key(list() as HTMLElement, "ArrowDown");
    key(list() as HTMLElement, " ");
    expect(select.value).toBe("Cherry");
    expect(trigger.textContent).toBe("Cherry");
    expect(events).toEqual(["input", "change"]);
  });

  it("closes when a disabled option is clicked, without changing the value", () => {
    const { select, trigger } = mount(FRUITS);
    trigger.click();
    const elder = [...(list() as HTMLElement).querySelectorAll<HTMLElement>(".select-option")].find(
      (row) => row.textContent === "Elder",
    ) as HTMLElement;
    expect(elder.getAttribute("aria-disabled")).toBe("true");
    elder.click();
    expect(list()).toBeNull();
    expect(select.value).toBe("Banana");
  });

  it("closes on Escape with the focus back on the trigger", () => {
    const { trigger } = mount(FRUITS);
    trigger.click();
    const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    (list() as HTMLElement).dispatchEvent(escape);
    expect(escape.defaultPrevented).toBe(true);
    expect(list()).toBeNull();
    expect(document.activeElement).toBe(trigger);
    expect(trigger.getAttribute("aria-expanded")).toBe("false");
  });

  it("closes when code changes the options or hides an ancestor", async () => {
    const { select, trigger } = mount(FRUITS);
    trigger.click();
    select.append(new Option("Grape"));
    await flush();
    expect(list()).toBeNull();
    trigger.click();
    expect(list()).not.toBeNull();
    (document.querySelector("form") as HTMLFormElement).hidden = true;
    await flush();
    expect(list()).toBeNull();
  });

  it("keeps at most one list open", () => {
    document.body.innerHTML = "<div><select><option>A</option></select><select><option>B</option></select></div>";
    enhanceSelects(document.body);
    const [first, second] = [...document.querySelectorAll<HTMLButtonElement>(".select-trigger")];
    first.click();
    second.click();
    expect(document.querySelectorAll(".select-options")).toHaveLength(1);
    expect(active()).toBe("B");
  });

  it("opens upwards near the window's bottom when there is more room above", () => {
    const { trigger } = mount(FRUITS);
    vi.spyOn(trigger, "getBoundingClientRect").mockReturnValue(new DOMRect(900, 700, 100, 34));
    Object.defineProperty(window, "innerHeight", { value: 768, configurable: true });
    Object.defineProperty(window, "innerWidth", { value: 1024, configurable: true });
    const scrollHeight = vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockReturnValue(300);
    trigger.click();
    scrollHeight.mockRestore();
    const options = list() as HTMLElement;
    expect(options.style.bottom).toBe(`${768 - 700 + 4}px`);
    expect(options.style.top).toBe("");
    expect(options.style.maxHeight).toBe("280px");
    expect(options.style.width).toBe("160px");
    expect(options.style.left).toBe(`${1024 - 8 - 160}px`);
  });
});
