// The frame every server, command and authorization page shares: skeleton,
// draft, named and password fields, folder choice, buttons and the saving frame.
import { translate, type TranslationKey } from "../i18n";
import type { LibraryFolder } from "../library";
import { detach } from "../support/detach";
import type { TabManager } from "../tabs/core/tab-manager-types";
import type { EditorState, TabRecord } from "../tabs/core/tab-record";
import { enhanceSelects } from "../widgets/custom-select";
import { makeElement } from "../widgets/elements";
import { errorCode, missingKey, saveErrorKey, storageErrorKey, type EditorKind } from "./core/save-errors";
import { REJECTIONS, refuse } from "../platform/commands";
import { submitOnEnter } from "./enter-submit";

export type StoredRecord = { id: string } & Record<string, unknown>;

export interface PageLibrary {
  folders: LibraryFolder[];
  records: StoredRecord[];
}

export type FieldControl = HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;

export interface FrameSetup {
  kind: EditorKind;
  tab: TabRecord;
  tabs: TabManager;
  container: HTMLElement;
  readLibrary(): PageLibrary;
  requiredFields: string[];
  // Fills draft defaults of the kind (step 3 of making the draft).
  draftDefaults?(draft: Record<string, string>, editor: EditorState): void;
}

export interface SaveRun {
  // Refuses the request when the library was unreadable unless allowed.
  allowStorageError?: boolean;
  allowFolderError?: boolean;
  // The kind's save; answers true when the tab was turned into something else.
  run(): Promise<boolean | void>;
}

const MAX_LENGTHS: Record<string, number> = {
  command: 65536,
  description: 2000,
  host: 253,
  username: 256,
  workingDirectory: 4096,
  startupCommand: 16384,
};

function asText(value: unknown): string {
  if (value === undefined || value === null) return "";
  if (typeof value === "string") return value;
  return JSON.stringify(value);
}

export class EditorFrame {
  readonly kind: EditorKind;
  readonly tab: TabRecord;
  readonly tabs: TabManager;
  readonly editor: EditorState;
  readonly draft: Record<string, string>;
  readonly root: HTMLElement;
  readonly form: HTMLFormElement;
  readonly heading: HTMLHeadingElement;
  readonly intro: HTMLParagraphElement;
  readonly body: HTMLDivElement;
  readonly fieldset: HTMLFieldSetElement;
  readonly errorLine: HTMLParagraphElement;
  readonly actionsRow: HTMLDivElement;
  readonly primaryGroup: HTMLDivElement;
  readonly cancel: HTMLButtonElement;
  readonly fields = new Map<string, FieldControl>();
  readonly secrets: HTMLInputElement[] = [];
  readonly savingButtons: HTMLButtonElement[] = [];
  stored: StoredRecord | undefined;
  library: PageLibrary | undefined;
  storageError = false;
  folderError = false;
  busy = false;
  disposed = false;
  // Kind hooks.
  onEdited: () => void = () => undefined;
  onFolderRefresh: () => void = () => undefined;
  onButtons: () => void = () => undefined;
  private readonly texts: Array<[HTMLElement, TranslationKey, "text" | "label"]> = [];
  private readonly setup: FrameSetup;
  private readonly cleanups: Array<() => void> = [];

  constructor(setup: FrameSetup) {
    this.setup = setup;
    this.kind = setup.kind;
    this.tab = setup.tab;
    this.tabs = setup.tabs;
    const editor = setup.tab.editor;
    if (!editor) refuse(REJECTIONS.missingItem);
    this.editor = editor;
    try {
      this.library = setup.readLibrary();
      this.stored = this.library.records.find((record) => record.id === editor.entityId);
    } catch {
      this.storageError = true;
    }
    this.draft = editor.draft ?? this.makeDraft();
    editor.draft = this.draft;

    this.root = makeElement("section", this.kind === "command" ? "editor-page" : "editor-page server-editor-page");
    this.form = makeElement("form", "editor-form");
    this.form.autocomplete = "off";
    // The save frame checks validity itself, so that every request goes through it.
    this.form.noValidate = true;
    const header = makeElement("header", "editor-header");
    this.heading = makeElement("h1");
    this.intro = makeElement("p", "editor-intro");
    header.append(this.heading, this.intro);
    this.body = makeElement("div", "editor-body");
    this.fieldset = makeElement("fieldset", "editor-fields");
    this.errorLine = makeElement("p", "commands-error");
    this.errorLine.setAttribute("role", "alert");
    this.errorLine.hidden = true;
    this.body.append(this.fieldset, this.errorLine);
    const footer = makeElement("footer", "editor-actions");
    this.actionsRow = makeElement("div", "editor-actions-row");
    this.primaryGroup = makeElement("div", "editor-action-group editor-primary-actions");
    this.cancel = this.button("cancelCommand", () => detach(this.tabs.close(this.tab.id), "Unable to close the editor"));
    this.actionsRow.append(this.primaryGroup);
    footer.append(this.actionsRow);
    this.form.append(header, this.body, footer);
    this.root.append(this.form);
    setup.container.append(this.root);

    submitOnEnter(this.form);
    this.form.addEventListener("input", (event) => this.handleInput(event));
    this.form.addEventListener("change", (event) => this.handleChange(event));
  }

  get isNew(): boolean {
    return this.editor.create;
  }

  private makeDraft(): Record<string, string> {
    const draft: Record<string, string> = {};
    if (this.stored) for (const [key, value] of Object.entries(this.stored)) draft[key] = asText(value);
    if (!("folderId" in draft)) draft.folderId = this.editor.folderId ?? "";
    this.setup.draftDefaults?.(draft, this.editor);
    return draft;
  }

  // Registers an element whose text (or accessible label) follows the language.
  text(element: HTMLElement, key: TranslationKey, mode: "text" | "label" = "text"): HTMLElement {
    this.texts.push([element, key, mode]);
    this.writeText(element, key, mode);
    return element;
  }

  retext(element: HTMLElement, key: TranslationKey): void {
    const entry = this.texts.find(([candidate]) => candidate === element);
    if (entry) entry[1] = key;
    else this.texts.push([element, key, "text"]);
    this.writeText(element, key, entry?.[2] ?? "text");
  }

  private writeText(element: HTMLElement, key: TranslationKey, mode: "text" | "label"): void {
    if (mode === "label") {
      element.setAttribute("aria-label", translate(key));
      element.title = translate(key);
    } else {
      element.textContent = translate(key);
    }
  }

  button(key: TranslationKey, onClick: () => void, primary = false): HTMLButtonElement {
    const button = makeElement("button", primary ? "command-button primary" : "command-button");
    button.type = "button";
    this.text(button, key);
    button.addEventListener("click", () => onClick());
    return button;
  }

  // A submit button leaves its work to the form's submit handler.
  savingButton(key: TranslationKey, onClick: () => void, submit = false): HTMLButtonElement {
    const button = this.button(key, submit ? () => undefined : onClick, submit);
    if (submit) button.type = "submit";
    this.savingButtons.push(button);
    return button;
  }

  field(
    name: string,
    type: "text" | "number" | "select" | "textarea",
    labelKey: TranslationKey,
    required = false,
  ): { wrapper: HTMLDivElement; control: FieldControl; label: HTMLLabelElement } {
    const wrapper = makeElement("div", "editor-field");
    const label = makeElement("label");
    let control: FieldControl;
    if (type === "select") control = makeElement("select");
    else if (type === "textarea") {
      const area = makeElement("textarea");
      area.rows = name === "command" ? 8 : 3;
      area.maxLength = MAX_LENGTHS[name] ?? 120;
      control = area;
    } else {
      const input = makeElement("input");
      input.type = type;
      input.maxLength = MAX_LENGTHS[name] ?? 120;
      control = input;
    }
    control.id = `${this.tab.id}-${name}`;
    control.name = name;
    control.required = required;
    if (!(control instanceof HTMLSelectElement)) {
      control.spellcheck = name === "description";
      control.value = this.draft[name] ?? "";
    }
    label.htmlFor = control.id;
    this.text(label, labelKey);
    wrapper.append(label, control);
    this.fields.set(name, control);
    return { wrapper, control, label };
  }

  secret(labelKey: TranslationKey): { wrapper: HTMLDivElement; input: HTMLInputElement; label: HTMLLabelElement } {
    const wrapper = makeElement("div", "editor-field");
    const label = makeElement("label");
    const input = makeElement("input");
    input.type = "password";
    input.autocomplete = "off";
    input.maxLength = 4096;
    input.id = `${this.tab.id}-secret-${this.secrets.length}`;
    label.htmlFor = input.id;
    this.text(label, labelKey);
    wrapper.append(label, input);
    this.secrets.push(input);
    return { wrapper, input, label };
  }

  note(key: TranslationKey): HTMLParagraphElement {
    const note = makeElement("p", "editor-note");
    this.text(note, key);
    return note;
  }

  // Writes a draft value and shows it in its field.
  setDraft(name: string, value: string): void {
    this.draft[name] = value;
    const control = this.fields.get(name);
    if (control) control.value = value;
  }

  markDirty(): void {
    this.editor.dirty = true;
  }

  listen(target: EventTarget, type: string, handler: EventListener): void {
    target.addEventListener(type, handler);
    this.cleanups.push(() => target.removeEventListener(type, handler));
  }

  addCleanup(cleanup: () => void): void {
    this.cleanups.push(cleanup);
  }

  private handleInput(event: Event): void {
    const target = event.target;
    if (target instanceof HTMLInputElement && this.secrets.includes(target)) {
      this.markDirty();
    } else if (
      (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) &&
      target.name !== "" &&
      this.fields.get(target.name) === target
    ) {
      this.draft[target.name] = target.value;
      this.markDirty();
      target.setCustomValidity("");
      this.titleFromInput(target.name);
    }
    this.onEdited();
  }

  private handleChange(event: Event): void {
    const target = event.target;
    if (!(target instanceof HTMLSelectElement) || this.fields.get(target.name) !== target) return;
    this.draft[target.name] = target.value;
    this.markDirty();
    this.onEdited();
  }

  private titleFromInput(name: string): void {
    if (this.kind === "server" && !this.isNew) {
      if (name === "name" || name === "host") this.refreshServerTitle();
    } else if (name === "name") {
      this.tabs.setTitle(this.tab.id, (this.draft.name ?? "").trim() || null);
    }
  }

  refreshServerTitle(): void {
    const title = (this.draft.name ?? "").trim() || (this.draft.host ?? "").trim();
    this.tabs.setTitle(this.tab.id, title || null);
  }

  showError(key: TranslationKey): void {
    this.errorLine.textContent = translate(key);
    this.errorLine.hidden = false;
    this.errorKey = key;
  }

  hideError(): void {
    this.errorLine.textContent = "";
    this.errorLine.hidden = true;
    this.errorKey = undefined;
  }

  private errorKey: TranslationKey | undefined;

  // The error line's text, if it shows one.
  shownError(): TranslationKey | undefined {
    return this.errorKey;
  }

  storageErrorText(): TranslationKey {
    return storageErrorKey[this.kind];
  }

  // The folder select, filled from the page's own library.
  refreshFolders(): void {
    const select = this.fields.get("folderId") as HTMLSelectElement | undefined;
    let library: PageLibrary | undefined;
    try {
      library = this.setup.readLibrary();
      this.folderError = false;
    } catch {
      this.folderError = true;
      this.showError(this.storageErrorText());
    }
    if (select && library) {
      const chosen = this.draft.folderId ?? "";
      const options: HTMLOptionElement[] = [];
      const none = makeElement("option", "", translate(this.kind === "server" ? "uncategorizedServers" : "uncategorizedCommands"));
      none.value = "";
      options.push(none);
      for (const folder of library.folders) {
        const option = makeElement("option", "", folder.name);
        option.value = folder.id;
        options.push(option);
      }
      if (chosen !== "" && !library.folders.some((folder) => folder.id === chosen)) {
        const missing = makeElement("option", "", translate("folderUnavailable"));
        missing.value = chosen;
        options.push(missing);
      }
      select.replaceChildren(...options);
      select.value = chosen;
    }
    this.onFolderRefresh();
    this.updateButtons();
  }

  updateButtons(): void {
    for (const button of this.savingButtons) button.disabled = this.busy || this.storageError || this.folderError;
    this.cancel.disabled = this.busy;
    this.onButtons();
    this.refreshSelects();
  }

  // The custom selects follow their native selects' options and state.
  refreshSelects(): void {
    enhanceSelects(this.form);
  }

  // Writes every registered text; the kind adds its own after.
  translateTexts(): void {
    for (const [element, key, mode] of this.texts) this.writeText(element, key, mode);
    if (this.errorKey) this.errorLine.textContent = translate(this.errorKey);
  }

  // Messages once the page stands: an unreadable library or a missing record.
  buildMessages(): void {
    if (!this.isNew && !this.stored) this.showError(missingKey[this.kind]);
    else if (this.storageError) this.showError(this.storageErrorText());
  }

  // Reports the first required field that holds only blanks.
  private blankRequired(): boolean {
    for (const name of this.setup.requiredFields) {
      const control = this.fields.get(name);
      if (!control || control.disabled) continue;
      if (control.value.trim() === "") {
        control.setCustomValidity(translate("fieldRequired"));
        control.reportValidity();
        return true;
      }
    }
    return false;
  }

  async save(request: SaveRun): Promise<void> {
    if (this.busy || this.disposed) return;
    if (this.storageError && !request.allowStorageError) return;
    if (this.folderError && !request.allowFolderError) return;
    if (!this.form.checkValidity()) {
      this.form.reportValidity();
      return;
    }
    if (this.blankRequired()) return;
    this.busy = true;
    this.fieldset.disabled = true;
    this.updateButtons();
    this.hideError();
    try {
      const replaced = await request.run();
      if (this.disposed) return;
      this.editor.dirty = false;
      if (!replaced) await this.tabs.close(this.tab.id, true);
    } catch (error) {
      if (!this.disposed) this.showError(saveErrorKey(this.kind, errorCode(error)));
    } finally {
      this.busy = false;
      this.fieldset.disabled = false;
      this.updateButtons();
    }
  }

  dispose(): void {
    this.disposed = true;
    for (const cleanup of this.cleanups.splice(0)) {
      try {
        cleanup();
      } catch (error) {
        console.error("Unable to end an editor page", error);
      }
    }
    for (const input of this.secrets) input.value = "";
    this.root.remove();
  }
}
