// The custom select that stands in for every native drop-down list. The native
// select stays the one source of truth; this only shows it and forwards choices.

import { keyName } from "../support/core/key-name";

const TYPE_AHEAD_MS = 700;
const EDGE = 8;
const GAP = 4;
const MAX_LIST_HEIGHT = 280;
const MIN_LIST_WIDTH = 160;
const WATCHED_ANCESTOR_ATTRIBUTES = ["hidden", "inert", "open", "disabled"];

interface OpenList {
  list: HTMLDivElement;
  options: HTMLOptionElement[];
  rows: HTMLDivElement[];
  active: number;
  cleanup: Array<() => void>;
}

interface SelectState {
  select: HTMLSelectElement;
  trigger: HTMLButtonElement;
  open?: OpenList;
  typed: string;
  typedAt: number;
}

let nextTriggerNumber = 1;
const states = new WeakMap<HTMLSelectElement, SelectState>();
let openState: SelectState | undefined;

function groupOf(option: HTMLOptionElement): HTMLOptGroupElement | null {
  return option.parentElement instanceof HTMLOptGroupElement ? option.parentElement : null;
}

function isVisible(option: HTMLOptionElement): boolean {
  return !option.hidden && !groupOf(option)?.hidden;
}

function isChoosable(option: HTMLOptionElement): boolean {
  return !option.disabled && !groupOf(option)?.disabled;
}

function copyAttribute(from: Element, to: Element, name: string): void {
  const value = from.getAttribute(name);
  if (value === null) to.removeAttribute(name);
  else to.setAttribute(name, value);
}

function refresh(state: SelectState): void {
  const { select, trigger } = state;
  if (state.open) close(state, false);
  const option = select.selectedIndex >= 0 ? select.options[select.selectedIndex] : undefined;
  const group = option ? groupOf(option) : null;
  trigger.textContent = option ? (group ? `${group.label} / ${option.text}` : option.text) : "";
  trigger.disabled = select.disabled || select.matches(":disabled");
  for (const name of ["aria-label", "aria-describedby", "aria-invalid"]) copyAttribute(select, trigger, name);
}

function enhance(select: HTMLSelectElement): SelectState {
  const trigger = document.createElement("button");
  trigger.type = "button";
  trigger.className = "select-trigger";
  trigger.id = `select-control-${nextTriggerNumber++}`;
  trigger.setAttribute("role", "combobox");
  trigger.setAttribute("aria-haspopup", "listbox");
  trigger.setAttribute("aria-expanded", "false");
  select.after(trigger);
  select.hidden = true;

  const labelIds: string[] = [];
  Array.from(select.labels ?? []).forEach((label, index) => {
    if (!label.id) label.id = `${trigger.id}-label-${index}`;
    label.htmlFor = trigger.id;
    labelIds.push(label.id);
  });
  if (labelIds.length > 0) trigger.setAttribute("aria-labelledby", labelIds.join(" "));

  const state: SelectState = { select, trigger, typed: "", typedAt: 0 };
  select.addEventListener("change", () => refresh(state));
  select.addEventListener("invalid", (event) => {
    event.preventDefault();
    trigger.focus();
  });
  trigger.addEventListener("click", () => {
    if (state.open) close(state, false);
    else openList(state);
  });
  trigger.addEventListener("keydown", (event) => {
    if (state.open || !["ArrowDown", "ArrowUp", "Home", "End"].includes(event.key)) return;
    event.preventDefault();
    openList(state);
  });
  states.set(select, state);
  return state;
}

export function enhanceSelects(container: ParentNode): void {
  for (const select of Array.from(container.querySelectorAll("select"))) {
    refresh(states.get(select) ?? enhance(select));
  }
}

function setActive(open: OpenList, index: number): void {
  open.active = index;
  open.rows.forEach((row, position) => row.classList.toggle("active", position === index));
  const row = open.rows[index];
  if (!row) return;
  open.list.setAttribute("aria-activedescendant", row.id);
  if (typeof row.scrollIntoView === "function") row.scrollIntoView({ block: "nearest" });
}

function place(trigger: HTMLElement, list: HTMLElement): void {
  const box = trigger.getBoundingClientRect();
  const below = window.innerHeight - box.bottom - EDGE;
  const above = box.top - EDGE;
  const maxHeight = Math.min(MAX_LIST_HEIGHT, Math.max(below, above));
  const width = Math.min(Math.max(box.width, MIN_LIST_WIDTH), window.innerWidth - 2 * EDGE);
  const left = Math.max(EDGE, Math.min(box.left, window.innerWidth - EDGE - width));
  list.style.position = "fixed";
  list.style.margin = "0";
  list.style.maxHeight = `${maxHeight}px`;
  list.style.width = `${width}px`;
  list.style.left = `${left}px`;
  const fullHeight = list.scrollHeight;
  if (below >= Math.min(MAX_LIST_HEIGHT, fullHeight) || below >= above) {
    list.style.top = `${box.bottom + GAP}px`;
    list.style.bottom = "";
  } else {
    list.style.top = "";
    list.style.bottom = `${window.innerHeight - box.top + GAP}px`;
  }
}

function openList(state: SelectState): void {
  const { select, trigger } = state;
  if (trigger.disabled) return;
  if (openState && openState !== state) close(openState, false);
  refresh(state);
  if (trigger.disabled) return;

  const options = Array.from(select.options).filter(isVisible);
  if (!options.some(isChoosable)) return;

  const list = document.createElement("div");
  list.className = "select-options";
  list.id = `${trigger.id}-options`;
  list.setAttribute("popover", "manual");
  list.setAttribute("role", "listbox");
  list.tabIndex = -1;
  list.setAttribute("aria-labelledby", trigger.getAttribute("aria-labelledby") ?? trigger.id);
  trigger.setAttribute("aria-controls", list.id);
  trigger.setAttribute("aria-expanded", "true");

  const open: OpenList = { list, options, rows: [], active: -1, cleanup: [] };
  let currentGroup: HTMLOptGroupElement | null = null;
  let groupBox: HTMLDivElement | null = null;
  let groupNumber = 0;
  options.forEach((option, index) => {
    const group = groupOf(option);
    if (group !== currentGroup) {
      currentGroup = group;
      groupBox = null;
      if (group) {
        groupBox = document.createElement("div");
        groupBox.className = "select-group";
        groupBox.setAttribute("role", "group");
        const label = document.createElement("div");
        label.className = "select-group-label";
        label.id = `${list.id}-group-${groupNumber++}`;
        label.textContent = group.label;
        groupBox.setAttribute("aria-labelledby", label.id);
        groupBox.append(label);
        list.append(groupBox);
      }
    }
    const row = document.createElement("div");
    row.className = "select-option";
    row.id = `${list.id}-${index}`;
    row.setAttribute("role", "option");
    row.setAttribute("aria-selected", option.selected ? "true" : "false");
    row.setAttribute("aria-disabled", isChoosable(option) ? "false" : "true");
    row.textContent = option.text;
    row.addEventListener("pointermove", () => {
      if (isChoosable(option) && open.active !== index) setActive(open, index);
    });
    row.addEventListener("click", () => choose(state, option));
    (groupBox ?? list).append(row);
    open.rows.push(row);
  });

  state.open = open;
  openState = state;
  const selected = options.findIndex((option) => option.selected);
  const start = selected >= 0 && isChoosable(options[selected]) ? selected : options.findIndex(isChoosable);

  trigger.after(list);
  if (typeof list.showPopover === "function") list.showPopover();
  place(trigger, list);
  setActive(open, start);
  list.addEventListener("keydown", (event) => onListKey(state, event));
  watchWhileOpen(state, open);
  list.focus();
}

function watchWhileOpen(state: SelectState, open: OpenList): void {
  const { select, trigger } = state;
  const { list } = open;
  const quietly = (): void => close(state, false);
  const listen = <K extends keyof WindowEventMap>(
    target: Window | Document,
    type: K,
    handler: (event: WindowEventMap[K]) => void,
    capture: boolean,
  ): void => {
    target.addEventListener(type, handler as EventListener, capture);
    open.cleanup.push(() => target.removeEventListener(type, handler as EventListener, capture));
  };
  const outside = (target: EventTarget | null): boolean =>
    !(target instanceof Node) || (!list.contains(target) && !trigger.contains(target));

  listen(document, "pointerdown", (event) => {
    if (outside(event.target)) quietly();
  }, true);
  listen(document, "focusin", (event) => {
    if (outside(event.target)) quietly();
  }, true);
  listen(window, "scroll", (event) => {
    if (!(event.target instanceof Node) || !list.contains(event.target)) quietly();
  }, true);
  listen(window, "resize", quietly, false);
  listen(window, "blur", quietly, false);

  const onToggle = (event: Event): void => {
    if ((event as Event & { newState?: string }).newState === "closed") quietly();
  };
  list.addEventListener("toggle", onToggle);
  open.cleanup.push(() => list.removeEventListener("toggle", onToggle));

  const selectWatch = new MutationObserver(quietly);
  selectWatch.observe(select, { attributes: true, childList: true, subtree: true, characterData: true });
  const ancestorWatch = new MutationObserver((records) => {
    if (records.some((record) => record.target !== trigger && record.target.contains(trigger))) quietly();
  });
  ancestorWatch.observe(document.documentElement, {
    attributes: true,
    subtree: true,
    attributeFilter: WATCHED_ANCESTOR_ATTRIBUTES,
  });
  open.cleanup.push(() => {
    selectWatch.disconnect();
    ancestorWatch.disconnect();
  });
}

function close(state: SelectState, focusTrigger: boolean): void {
  const open = state.open;
  if (!open) return;
  state.open = undefined;
  if (openState === state) openState = undefined;
  for (const undo of open.cleanup) undo();
  if (typeof open.list.hidePopover === "function" && open.list.matches(":popover-open")) open.list.hidePopover();
  open.list.remove();
  state.trigger.setAttribute("aria-expanded", "false");
  state.trigger.removeAttribute("aria-controls");
  if (focusTrigger) state.trigger.focus();
}

function choose(state: SelectState, option: HTMLOptionElement): void {
  const { select } = state;
  if (!isChoosable(option) || select.disabled || select.matches(":disabled") || option.parentNode === null || !Array.from(select.options).includes(option)) {
    close(state, false);
    return;
  }
  const before = select.value;
  select.selectedIndex = option.index;
  close(state, true);
  refresh(state);
  if (select.value === before) return;
  select.dispatchEvent(new Event("input", { bubbles: true }));
  select.dispatchEvent(new Event("change", { bubbles: true }));
}

function step(open: OpenList, from: number, direction: 1 | -1): number {
  for (let index = from + direction; index >= 0 && index < open.options.length; index += direction) {
    if (isChoosable(open.options[index])) return index;
  }
  return open.active;
}

function onListKey(state: SelectState, event: KeyboardEvent): void {
  const open = state.open;
  if (!open) return;
  switch (keyName(event)) {
    case "Tab":
      close(state, true);
      return;
    case "Escape":
      event.preventDefault();
      event.stopPropagation();
      close(state, true);
      return;
    case "Enter":
    case " ": {
      event.preventDefault();
      const option = open.options[open.active];
      if (option) choose(state, option);
      return;
    }
    case "ArrowDown":
    case "ArrowUp":
      event.preventDefault();
      setActive(open, step(open, open.active, event.key === "ArrowDown" ? 1 : -1));
      return;
    case "Home":
      event.preventDefault();
      setActive(open, step(open, -1, 1));
      return;
    case "End":
      event.preventDefault();
      setActive(open, step(open, open.options.length, -1));
      return;
  }
  if ([...event.key].length !== 1 || event.metaKey || event.ctrlKey || event.altKey || event.isComposing) return;
  event.preventDefault();
  const now = Date.now();
  state.typed = now - state.typedAt > TYPE_AHEAD_MS ? event.key : state.typed + event.key;
  state.typedAt = now;
  const typed = state.typed.toLocaleLowerCase();
  const match = open.options.findIndex(
    (option) => isChoosable(option) && option.text.toLocaleLowerCase().startsWith(typed),
  );
  if (match >= 0) setActive(open, match);
}
