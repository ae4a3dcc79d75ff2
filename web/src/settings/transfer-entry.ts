// The Backup & restore section, with the command library's file format.
import {
  exampleCommandFile,
  importCommands,
  parseCommandFile,
  readCommands,
  serializeCommandFile,
} from "../commands";
import type { CommandLibrary } from "../library";
import type { SectionContext } from "./section-types";
import { mountTransferSection, type CommandTransfer } from "./transfer-section";

const commandTransfer: CommandTransfer = {
  read: () => readCommands(),
  serialize: (library) => serializeCommandFile(library as CommandLibrary),
  parse: (text) => parseCommandFile(text),
  example: exampleCommandFile,
  apply: async (library, mode) => {
    await importCommands(library as CommandLibrary, mode);
  },
  counts: (library) => ({
    folders: (library as CommandLibrary).folders.length,
    commands: (library as CommandLibrary).commands.length,
  }),
};

export function initializeTransferSettings(container: HTMLElement, context: SectionContext): () => void {
  return mountTransferSection(container, {
    settingsPage: context.page,
    onlySettingsOpen: () => (context.tabs.getTabs?.() ?? []).every((tab) => tab.kind === "settings"),
    commands: commandTransfer,
  });
}
