// The sidebar's own dialog that names a folder and, for command folders, binds it
// to a server or a server folder.
import { detach } from "../support/detach";
import { makeElement } from "../widgets/elements";
import { showModalFrom } from "../widgets/focus-return";
import { enhanceSelects } from "../widgets/custom-select";
import type { CommandFolder } from "../library";
import { hideError, showError, type SidebarContext } from "./sidebar-context";
import { errorSlot } from "./core/save-failure";
import { REJECTIONS } from "../platform/commands";

export interface FolderDialog {
  open(folderId?: string): void;
  refresh(): void;
  setBusy(busy: boolean): void;
}

export function createFolderDialog(context: SidebarContext, sidebarError: HTMLElement): FolderDialog {
  const { options } = context;
  const prefix = options.sidebarId;
  const dialog = makeElement("dialog", "command-dialog");
  const form = makeElement("form");
  // A blank name gets the sidebar's own message rather than the browser's.
  form.noValidate = true;
  const title = makeElement("h1");
  title.id = `${prefix}-folder-editor-title`;
  dialog.setAttribute("aria-labelledby", title.id);
  const body = makeElement("div", "command-dialog-body");
  const nameLabel = makeElement("label");
  const name = makeElement("input");
  name.type = "text";
  name.id = `${prefix}-folder-name`;
  name.required = true;
  name.maxLength = 120;
  nameLabel.htmlFor = name.id;
  body.append(nameLabel, name);

  const bindingLabel = makeElement("label");
  const binding = makeElement("select");
  binding.id = `${prefix}-folder-server`;
  bindingLabel.htmlFor = binding.id;
  const bindingHint = makeElement("p", "command-hint");
  if (options.folderScope) body.append(bindingLabel, binding, bindingHint);

  const error = makeElement("p", "commands-error");
  error.setAttribute("role", "alert");
  error.hidden = true;
  const actions = makeElement("div", "command-dialog-actions");
  const cancel = makeElement("button", "command-button");
  cancel.type = "button";
  const save = makeElement("button", "command-button primary");
  save.type = "submit";
  actions.append(cancel, save);
  form.append(title, body, error, actions);
  dialog.append(form);
  document.body.append(dialog);

  let subject: { id: string; create: boolean; folder?: CommandFolder } | undefined;

  const currentBinding = (): string => {
    const folder = subject?.folder;
    if (folder?.serverId !== undefined) return `server:${folder.serverId}`;
    if (folder?.serverFolderId !== undefined) return `folder:${folder.serverFolderId}`;
    return "";
  };

  const fillBinding = (): void => {
    const scope = options.folderScope;
    if (!scope) return;
    const chosen = binding.value || currentBinding();
    const choices: Array<[string, string]> = [["", context.text("commandFolderGlobal")]];
    try {
      for (const folder of scope.folders()) choices.push([`folder:${folder.id}`, `${context.text("addFolderShort")}: ${folder.name}`]);
    } catch {
      // Without the server folders the choice offers the rest.
    }
    try {
      for (const server of scope.servers()) choices.push([`server:${server.id}`, server.name]);
    } catch {
      // Without the servers the choice offers the rest.
    }
    const bound = currentBinding();
    if (bound !== "" && !choices.some(([value]) => value === bound)) {
      choices.push([bound, context.text("commandFolderServerMissing")]);
    }
    binding.replaceChildren(
      ...choices.map(([value, text]) => {
        const option = makeElement("option", "", text);
        option.value = value;
        return option;
      }),
    );
    binding.value = choices.some(([value]) => value === chosen) ? chosen : "";
    enhanceSelects(form);
  };

  const writeTexts = (): void => {
    title.textContent = context.text(subject?.create === false ? "editCommandFolder" : "newCommandFolder");
    nameLabel.textContent = context.text("folderName");
    bindingLabel.textContent = context.text("commandFolderServer");
    bindingHint.textContent = context.text("commandFolderServerHint");
    cancel.textContent = context.text("cancelCommand");
    save.textContent = context.text("saveCommand");
    fillBinding();
  };

  cancel.addEventListener("click", () => dialog.close());
  name.addEventListener("input", () => name.setCustomValidity(""));
  dialog.addEventListener("close", () => {
    subject = undefined;
  });
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    if (!subject || context.saving()) return;
    const trimmed = name.value.trim();
    if (trimmed === "") {
      name.setCustomValidity(context.text("folderNameRequired"));
      name.reportValidity();
      return;
    }
    const item: CommandFolder = { id: subject.id, name: trimmed };
    if (binding.value.startsWith("server:")) item.serverId = binding.value.slice("server:".length);
    else if (binding.value.startsWith("folder:")) item.serverFolderId = binding.value.slice("folder:".length);
    const create = subject.create;
    detach(context.save({ type: "save-folder", create, item }, error).then((saved) => {
      if (!saved) return;
      if (create && context.searchActive()) context.clearSearch();
      dialog.close();
    }), "Unable to save the folder");
  });

  return {
    open(folderId) {
      if (folderId === undefined) {
        subject = { id: crypto.randomUUID(), create: true };
        name.value = "";
      } else {
        const folder = context.view().folders.find((entry) => entry.id === folderId);
        if (!folder) {
          showError(sidebarError, context.text(errorSlot(REJECTIONS.missingItem)));
          return;
        }
        subject = { id: folder.id, create: false, folder };
        name.value = folder.name;
      }
      binding.value = "";
      name.setCustomValidity("");
      hideError(error);
      writeTexts();
      binding.value = currentBinding();
      enhanceSelects(form);
      showModalFrom(dialog);
      name.focus();
    },
    refresh() {
      if (subject) writeTexts();
    },
    setBusy(busy) {
      save.disabled = busy;
    },
  };
}
