// The command page: a saved command's text with completion, and its name,
// folder and description.
import { attachCommandCompletion } from "../commands/command-completion";
import { hasUnsafeControl } from "../commands/core/command-safety";
import { changeCommands, readCommands } from "../commands/command-store";
import { translate } from "../i18n";
import type { CommandRecord } from "../library";
import { COMMANDS_CHANGED } from "../storage";
import { detach } from "../support/detach";
import { dispatchWindowEvent } from "../support/events";
import type { TabManager } from "../tabs/core/tab-manager-types";
import type { TabRecord } from "../tabs/core/tab-record";
import { makeElement } from "../widgets/elements";
import { EditorFrame } from "./editor-frame";
import type { EditorPage } from "./editor-types";

export function createCommandEditor(tab: TabRecord, tabs: TabManager, container: HTMLElement): EditorPage {
  const frame = new EditorFrame({
    kind: "command",
    tab,
    tabs,
    container,
    readLibrary: () => {
      const library = readCommands();
      return { folders: library.folders, records: library.commands };
    },
    requiredFields: ["command"],
  });
  frame.text(frame.heading, frame.isNew ? "newSavedCommand" : "editSavedCommand");
  frame.text(frame.intro, "commandEditorHint");

  const command = frame.field("command", "textarea", "commandText", true);
  const commandField = command.control as HTMLTextAreaElement;
  const completion = attachCommandCompletion(commandField, () =>
    readCommands()
      .commands.filter((entry) => entry.id !== frame.editor.entityId)
      .map((entry) => entry.command),
  );
  const optional = makeElement("details", "editor-optional");
  const summary = makeElement("summary");
  frame.text(summary, "editorOrganization");
  const name = frame.field("name", "text", "commandName");
  const folder = frame.field("folderId", "select", "commandFolder");
  const description = frame.field("description", "textarea", "commandDescription");
  optional.append(summary, name.wrapper, folder.wrapper, description.wrapper, frame.note("commandNameHint"));
  optional.open = ["name", "folderId", "description"].some((field) => (frame.draft[field] ?? "") !== "");
  frame.fieldset.append(command.wrapper, optional);

  const save = frame.savingButton("saveCommand", () => undefined, true);
  frame.primaryGroup.append(frame.cancel, save);

  frame.form.addEventListener("submit", (event) => {
    event.preventDefault();
    // A control character could end a paste early or run part of the command.
    if (hasUnsafeControl(commandField.value)) {
      commandField.setCustomValidity(translate("commandControlCharacters"));
      commandField.reportValidity();
      return;
    }
    detach(frame.save({
      run: async () => {
        const item: CommandRecord = {
          ...(frame.stored as Partial<CommandRecord> | undefined),
          id: frame.editor.entityId,
          name: (frame.draft.name ?? "").trim(),
          command: frame.draft.command ?? "",
          description: frame.draft.description ?? "",
          folderId: frame.draft.folderId ? frame.draft.folderId : null,
        };
        await changeCommands({ type: "save-command", create: frame.isNew, item });
        dispatchWindowEvent(COMMANDS_CHANGED);
      },
    }), "Unable to save the command");
  });

  frame.refreshFolders();
  frame.buildMessages();
  return {
    node: frame.root,
    translate: () => {
      frame.translateTexts();
      frame.refreshFolders();
      completion.translate();
    },
    refreshTitle: () => tabs.setTitle(tab.id, (frame.draft.name ?? "").trim() || null),
    refreshFolders: () => frame.refreshFolders(),
    hideSuggestions: () => completion.hide(),
    dispose: () => {
      completion.hide();
      frame.dispose();
    },
  };
}
