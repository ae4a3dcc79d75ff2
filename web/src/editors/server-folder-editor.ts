// The editor page that names a folder of the server library, and for a saved folder lists
// its servers with the agent's access to them. Its unsaved name lives on the tab's editor
// record.
import { createServerAccessTable } from "../codex/access-table";
import { translate } from "../i18n";
import type { EditorPage } from "./editor-types";
import { detach } from "../support/detach";
import type { TabManager } from "../tabs/core/tab-manager-types";
import type { TabRecord } from "../tabs/core/tab-record";
import { changeServers, readServers } from "../servers/server-store";
import { REJECTIONS, refuse } from "../platform/commands";

const NAME_LIMIT = 120;

function make<K extends keyof HTMLElementTagNameMap>(tag: K, className = ""): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  if (className) element.className = className;
  return element;
}

export function createServerFolderEditor(tab: TabRecord, tabs: TabManager, container: HTMLElement): EditorPage {
  const editor = tab.editor;
  if (!editor) refuse(REJECTIONS.missingItem);
  const stored = readServers().folders.find((folder) => folder.id === editor.entityId);
  if (!editor.create && !stored) refuse(REJECTIONS.missingItem);
  editor.draft ??= { name: stored?.name ?? "" };
  const draft = editor.draft;
  let saving = false;

  const node = make("section", "editor-page server-folder-editor-page");
  const form = make("form", "editor-form");
  form.noValidate = true;
  const header = make("header", "editor-header");
  const heading = make("h2");
  header.append(heading);
  const body = make("div", "editor-body");
  const field = make("div", "editor-field");
  const label = make("label");
  const input = make("input");
  input.type = "text";
  input.required = true;
  input.maxLength = NAME_LIMIT;
  input.id = `folder-${tab.id}`;
  input.name = "name";
  input.value = draft.name ?? "";
  label.htmlFor = input.id;
  field.append(label, input);
  body.append(field);
  let disposeAccess: (() => void) | undefined;
  const showAccess = (): void => {
    disposeAccess ??= createServerAccessTable(body, editor.entityId, true, tabs);
  };
  if (!editor.create) showAccess();
  const footer = make("div", "editor-actions");
  const error = make("p", "settings-error");
  error.hidden = true;
  const cancel = make("button", "command-button");
  cancel.type = "button";
  const save = make("button", "command-button primary");
  save.type = "submit";
  footer.append(error, cancel, save);
  form.append(header, body, footer);
  node.append(form);
  container.append(node);

  const refreshTitle = (): void => {
    const name = input.value;
    tabs.setTitle(tab.id, name.trim() === "" ? translate("newServerFolder") : name);
    heading.textContent = translate(editor.create ? "newServerFolder" : "editServerFolder");
  };
  const translatePage = (): void => {
    label.textContent = translate("folderName");
    cancel.textContent = translate("cancelCommand");
    save.textContent = translate("saveCommand");
    if (!error.hidden) error.textContent = translate("serverStorageError");
    refreshTitle();
  };

  input.addEventListener("input", () => {
    draft.name = input.value;
    editor.dirty = true;
    refreshTitle();
  });
  cancel.addEventListener("click", () => detach(tabs.close(tab.id), "Unable to close the editor"));
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    if (saving) return;
    saving = true;
    save.disabled = true;
    input.readOnly = true;
    error.hidden = true;
    const name = input.value.trim();
    changeServers({ type: "save-folder", create: editor.create, item: { id: editor.entityId, name } })
      .then(
        () => {
          input.value = name;
          draft.name = name;
          editor.create = false;
          editor.dirty = false;
          showAccess();
          translatePage();
        },
        () => {
          error.textContent = translate("serverStorageError");
          error.hidden = false;
        },
      )
      .finally(() => {
        saving = false;
        save.disabled = false;
        input.readOnly = false;
      });
  });
  // A folder being saved stays in this window.
  tabs.setEditorTransferGuard(tab.id, () => !saving);
  translatePage();

  return {
    node,
    translate: translatePage,
    refreshTitle,
    refreshFolders: () => undefined,
    hideSuggestions: () => undefined,
    dispose: () => {
      disposeAccess?.();
      tabs.setEditorTransferGuard(tab.id, undefined);
      node.remove();
    },
  };
}
