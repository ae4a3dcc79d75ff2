// The confirmation before a folder or an item leaves the library.
import { commandDisplayName } from "../library";
import { detach } from "../support/detach";
import { makeElement } from "../widgets/elements";
import { showModalFrom } from "../widgets/focus-return";
import { hideError, type SidebarContext } from "./sidebar-context";

export interface DeleteDialog {
  open(kind: "folder" | "item", id: string): void;
  refresh(): void;
  setBusy(busy: boolean): void;
}

export function createDeleteDialog(context: SidebarContext): DeleteDialog {
  const dialog = makeElement("dialog", "command-dialog command-confirmation");
  const title = makeElement("h1");
  title.id = `${context.options.sidebarId}-delete-title`;
  dialog.setAttribute("aria-labelledby", title.id);
  const body = makeElement("div", "command-dialog-body");
  const prompt = makeElement("p", "command-delete-prompt");
  prompt.id = `${context.options.sidebarId}-delete-prompt`;
  dialog.setAttribute("aria-describedby", prompt.id);
  const error = makeElement("p", "commands-error");
  error.setAttribute("role", "alert");
  error.hidden = true;
  body.append(prompt, error);
  const actions = makeElement("div", "command-dialog-actions");
  const cancel = makeElement("button", "command-button");
  cancel.type = "button";
  const confirm = makeElement("button", "command-button destructive");
  confirm.type = "button";
  actions.append(cancel, confirm);
  dialog.append(title, body, actions);
  document.body.append(dialog);

  let subject: { kind: "folder" | "item"; id: string } | undefined;

  // False when the subject no longer exists.
  const writeTexts = (): boolean => {
    if (!subject) return false;
    const view = context.view();
    cancel.textContent = context.text("cancelCommand");
    if (subject.kind === "folder") {
      const folder = view.folders.find((entry) => entry.id === subject?.id);
      if (!folder) return false;
      const count = view.commands.filter((item) => item.folderId === folder.id).length;
      title.textContent = confirm.textContent = context.text("deleteCommandFolder");
      prompt.textContent = context.text("deleteFolderPrompt", { name: folder.name, count });
    } else {
      const item = view.commands.find((entry) => entry.id === subject?.id);
      if (!item) return false;
      title.textContent = confirm.textContent = context.text("deleteSavedCommand");
      prompt.textContent = context.text("deleteCommandPrompt", { name: commandDisplayName(item) });
    }
    return true;
  };

  cancel.addEventListener("click", () => dialog.close());
  dialog.addEventListener("close", () => {
    subject = undefined;
  });
  confirm.addEventListener("click", () => {
    if (!subject) return;
    const action =
      subject.kind === "folder"
        ? ({ type: "delete-folder", id: subject.id } as const)
        : ({ type: "delete-command", id: subject.id } as const);
    detach(context.save(action, error).then((saved) => {
      if (saved) dialog.close();
    }), "Unable to delete");
  });

  return {
    open(kind, id) {
      subject = { kind, id };
      if (!writeTexts()) {
        subject = undefined;
        return;
      }
      hideError(error);
      showModalFrom(dialog);
      cancel.focus();
    },
    refresh() {
      if (subject && !writeTexts()) dialog.close();
    },
    setBusy(busy) {
      confirm.disabled = busy;
    },
  };
}
