// The "Backup & restore" section of the settings: one transfer block per kind of file
// (protected backup, interface settings, server library, command library), chosen in one
// list, each importing from the open dialog or pasted text, previewing, then applying, and
// exporting through the save dialog. The "Automatic copies" block sits under the heading.
import { createAutomaticCopiesStatus } from "../backup/automatic-copies";
import { onLanguageChange, translate, type TranslationKey } from "../i18n";
import { isLocked, onSecurityChange } from "../security";
import { enhanceSelects } from "../widgets/custom-select";
import { makeElement } from "../widgets/elements";
import { createTransferBlock } from "./transfer-block";
import {
  backupTransfer,
  cancelBackup,
  commandsTransfer,
  preferencesTransfer,
  serversTransfer,
  type CommandTransfer,
} from "./transfer-kinds";
import type { Block, TransferKind } from "./transfer-types";

export type { CommandTransfer } from "./transfer-kinds";
export type { TransferKind, TransferOptions } from "./transfer-types";
export { createTransferBlock, errorMessage } from "./transfer-block";
export { backupError, exportedServers } from "./transfer-kinds";

export interface TransferSectionOptions {
  // The settings page element: its "settings-tab-closed" event ends every preview.
  settingsPage?: HTMLElement;
  // Whether every open tab is the Settings tab (checked before a restore).
  onlySettingsOpen?(): boolean;
  commands?: CommandTransfer;
}

// Builds the section into `container`; answers the clean-up.
export function mountTransferSection(container: HTMLElement, options: TransferSectionOptions = {}): () => void {
  container.replaceChildren();
  const heading = makeElement("h1");
  heading.setAttribute("data-transfer-label", "transferTitle");
  const row = makeElement("div", "settings-row");
  const kindLabel = makeElement("label");
  kindLabel.setAttribute("data-transfer-label", "transferContents");
  const kindList = makeElement("select");
  kindList.id = "transfer-kind";
  kindLabel.htmlFor = kindList.id;
  const kindKeys: Record<TransferKind, TranslationKey> = {
    backup: "transferAll",
    preferences: "transferPreferences",
    servers: "serverTransferTitle",
    commands: "commandSettings",
  };
  const kinds: TransferKind[] = options.commands
    ? ["backup", "preferences", "servers", "commands"]
    : ["backup", "preferences", "servers"];
  for (const kind of kinds) {
    const option = makeElement("option");
    option.value = kind;
    option.setAttribute("data-transfer-label", kindKeys[kind]);
    kindList.append(option);
  }
  row.append(kindLabel, kindList);
  const passwordGroup = makeElement("div", "backup-password");
  const passwordLabel = makeElement("label");
  passwordLabel.setAttribute("data-transfer-label", "backupPassword");
  const password = makeElement("input");
  password.type = "password";
  password.id = "backup-password";
  password.autocomplete = "off";
  password.maxLength = 4096;
  passwordLabel.htmlFor = password.id;
  const passwordHint = makeElement("p", "settings-hint");
  passwordHint.id = "backup-password-hint";
  passwordHint.setAttribute("data-transfer-label", "backupPasswordHint");
  passwordGroup.append(passwordLabel, password, passwordHint);
  container.append(heading, row, passwordGroup);
  const stopCopies = createAutomaticCopiesStatus(container);

  const holders = new Map<TransferKind, HTMLElement>();
  for (const kind of kinds) {
    const holder = makeElement("div", "transfer-choice");
    holder.id = `transfer-${kind}`;
    container.append(holder);
    holders.set(kind, holder);
  }

  const takePassword = (): string => {
    const value = password.value;
    password.value = "";
    return value;
  };

  const blocks: Block[] = [];
  blocks.push(
    createTransferBlock(
      holders.get("backup")!,
      backupTransfer({
        password,
        takePassword,
        othersQuiet: () => blocks.slice(1).every((block) => !block.hasDraft()),
        page: container,
        onlySettingsOpen: () => options.onlySettingsOpen?.() ?? true,
      }),
    ),
  );
  blocks.push(createTransferBlock(holders.get("preferences")!, preferencesTransfer()));
  blocks.push(createTransferBlock(holders.get("servers")!, serversTransfer()));
  if (options.commands) blocks.push(createTransferBlock(holders.get("commands")!, commandsTransfer(options.commands)));

  let chosen: TransferKind = "backup";
  const render = (): void => {
    for (const labelled of Array.from(container.querySelectorAll<HTMLElement>(":scope > [data-transfer-label], .settings-row [data-transfer-label], .backup-password [data-transfer-label]"))) {
      labelled.textContent = translate(labelled.getAttribute("data-transfer-label") as TranslationKey);
    }
    kindList.value = chosen;
    for (const [kind, holder] of holders) holder.hidden = kind !== chosen;
    passwordGroup.hidden = chosen !== "backup";
    for (const block of blocks) block.render();
    enhanceSelects(container);
  };
  kindList.addEventListener("change", () => {
    chosen = (kindList.value as TransferKind) ?? "backup";
    password.value = "";
    render();
  });
  const closeTab = (): void => {
    for (const block of blocks) block.closeTab();
    password.value = "";
    chosen = "backup";
    render();
  };
  options.settingsPage?.addEventListener("settings-tab-closed", closeTab);
  let wasLocked = isLocked();
  onSecurityChange(() => {
    const locked = isLocked();
    if (locked && !wasLocked) {
      password.value = "";
      cancelBackup();
    }
    wasLocked = locked;
  });
  const stopLanguage = onLanguageChange(render);
  render();

  return () => {
    options.settingsPage?.removeEventListener("settings-tab-closed", closeTab);
    stopLanguage();
    stopCopies();
    container.replaceChildren();
  };
}
