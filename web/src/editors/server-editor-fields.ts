// The server page's fields, built inside the editor frame: name and connection, the login
// row with its form for saving the login, the start-up options and the extra details.
import { translate, type TranslationKey } from "../i18n";
import { makeElement } from "../widgets/elements";
import type { EditorFrame, FieldControl } from "./editor-frame";
import { choiceGroups, isMissingChoice } from "./core/server-editor-state";

export function option(value: string, text: string): HTMLOptionElement {
  const element = makeElement("option", "", text);
  element.value = value;
  return element;
}

interface Checkbox {
  label: HTMLLabelElement;
  box: HTMLInputElement;
}

function checkbox(frame: EditorFrame, key: TranslationKey): Checkbox {
  const label = makeElement("label", "editor-checkbox");
  const box = makeElement("input");
  box.type = "checkbox";
  const span = makeElement("span");
  frame.text(span, key);
  label.append(box, span);
  return { label, box };
}

// Folder groups of choices: the group without folder first, empty groups left out.
export function groupedChoices(
  select: HTMLSelectElement,
  first: HTMLOptionElement,
  folders: Array<{ id: string; name: string }>,
  items: Array<{ id: string; name: string; folderId: string | null }>,
  chosen: string,
  missingKey: TranslationKey,
): void {
  const children: HTMLElement[] = [first];
  for (const { label, members } of choiceGroups(folders, items, translate("uncategorizedServers"))) {
    const group = makeElement("optgroup");
    group.label = label;
    group.append(...members.map((item) => option(item.id, item.name)));
    children.push(group);
  }
  if (isMissingChoice(items, chosen)) children.push(option(chosen, translate(missingKey)));
  select.replaceChildren(...children);
  select.value = chosen;
}

type Field = ReturnType<EditorFrame["field"]>;
type Secret = ReturnType<EditorFrame["secret"]>;

export interface LoginFields {
  username: Field;
  authSelect: HTMLSelectElement;
  password: Secret;
  saved: Field;
  savedSelect: HTMLSelectElement;
  authRow: HTMLDivElement;
  subForm: HTMLDetailsElement;
  subName: FieldControl;
  subFolderSelect: HTMLSelectElement;
}

export interface StartupFields {
  elevate: Checkbox;
  sudoOptions: HTMLDivElement;
  separate: Checkbox;
  sudo: Secret;
  vpn: Checkbox;
  tunnel: Field;
  tunnelSelect: HTMLSelectElement;
  command: HTMLTextAreaElement;
}

export interface ServerFields extends LoginFields, StartupFields {}

function connectionColumns(frame: EditorFrame): { nameColumns: HTMLDivElement; connection: HTMLDivElement; username: Field } {
  const nameColumns = makeElement("div", "editor-columns editor-name-columns");
  nameColumns.append(frame.field("name", "text", "serverName").wrapper, frame.field("folderId", "select", "commandFolder").wrapper);
  const connection = makeElement("div", "editor-columns editor-connection-columns");
  const username = frame.field("username", "text", "serverUsername", true);
  const host = frame.field("host", "text", "serverHost", true);
  const port = frame.field("port", "number", "serverPort", true);
  const portInput = port.control as HTMLInputElement;
  portInput.min = "1";
  portInput.max = "65535";
  portInput.step = "1";
  portInput.removeAttribute("maxlength");
  connection.append(username.wrapper, host.wrapper, port.wrapper);
  return { nameColumns, connection, username };
}

function loginRow(frame: EditorFrame, username: Field, saveLogin: () => void): LoginFields {
  const authentication = frame.field("authentication", "select", "serverAuthentication");
  const password = frame.secret("sshPassword");
  password.wrapper.classList.add("editor-auth-secret");
  const saved = frame.field("authorizationId", "select", "savedAuthorization");
  saved.wrapper.classList.add("editor-auth-secret");
  const authRow = makeElement("div", "editor-auth-row");
  authRow.append(authentication.wrapper, password.wrapper, saved.wrapper);

  const subForm = makeElement("details", "editor-save-authorization");
  const subSummary = makeElement("summary");
  frame.text(subSummary, "saveToAuthorizations");
  const subColumns = makeElement("div", "editor-columns");
  const subName = frame.field("authorizationName", "text", "authorizationName");
  const subFolder = frame.field("authorizationFolderId", "select", "commandFolder");
  subColumns.append(subName.wrapper, subFolder.wrapper);
  subForm.append(subSummary, subColumns, frame.button("saveAuthorization", saveLogin));
  return {
    username,
    authSelect: authentication.control as HTMLSelectElement,
    password,
    saved,
    savedSelect: saved.control as HTMLSelectElement,
    authRow,
    subForm,
    subName: subName.control,
    subFolderSelect: subFolder.control as HTMLSelectElement,
  };
}

function startupFields(frame: EditorFrame, newTunnel: () => void): StartupFields & { startup: HTMLDivElement } {
  const startup = makeElement("div", "editor-startup-fields");
  const elevate = checkbox(frame, "serverElevateToRoot");
  const sudoOptions = makeElement("div", "editor-sudo-options");
  const separate = checkbox(frame, "sshSudoUseSeparatePassword");
  const sudo = frame.secret("sshSudoPassword");
  sudo.wrapper.append(frame.note("sshSudoHint"));
  sudoOptions.append(separate.label, sudo.wrapper);
  const vpn = checkbox(frame, "serverUseVpn");
  const tunnel = frame.field("wireguardProfileId", "select", "vpnSavedTunnel");
  tunnel.wrapper.classList.add("editor-vpn-options");
  tunnel.wrapper.append(frame.button("newVpn", newTunnel));
  const directory = frame.field("workingDirectory", "text", "serverWorkingDirectory");
  const command = frame.field("startupCommand", "textarea", "serverStartupCommand");
  (command.control as HTMLTextAreaElement).rows = 2;
  startup.append(elevate.label, sudoOptions, vpn.label, tunnel.wrapper, directory.wrapper, command.wrapper);
  return {
    startup,
    elevate,
    sudoOptions,
    separate,
    sudo,
    vpn,
    tunnel,
    tunnelSelect: tunnel.control as HTMLSelectElement,
    command: command.control as HTMLTextAreaElement,
  };
}

export function buildServerFields(frame: EditorFrame, actions: { saveLogin: () => void; newTunnel: () => void }): ServerFields {
  const { nameColumns, connection, username } = connectionColumns(frame);
  const login = loginRow(frame, username, actions.saveLogin);
  const { startup, ...start } = startupFields(frame, actions.newTunnel);
  const hints = makeElement("details", "editor-optional");
  const hintSummary = makeElement("summary");
  frame.text(hintSummary, "serverExtraDetails");
  hints.append(hintSummary, frame.note("serverEditorSecretsHint"), frame.note("serverAdvancedHint"));
  frame.fieldset.append(nameColumns, connection, login.authRow, login.subForm, startup, hints);
  return { ...login, ...start };
}
