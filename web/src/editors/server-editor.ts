// The server page: a saved server's settings with its login, sudo, tunnel and
// start-up options; it saves, saves and connects, or connects without saving.
import { changeAuthorizations, readAuthorizations } from "../authorizations/authorization-store";
import { translate, type TranslationKey } from "../i18n";
import type { AuthorizationLibrary, AuthorizationRecord, ConnectionSettings, ServerRecord } from "../library";
import { createServerAccessTable } from "../codex/access-table";
import { changeServers, readServers } from "../servers/server-store";
import { credentialIdentity, credentialStatus, type SecretStatus } from "../servers/credentials";
import { detach } from "../support/detach";
import type { TabManager } from "../tabs/core/tab-manager-types";
import type { TabRecord } from "../tabs/core/tab-record";
import { makeElement } from "../widgets/elements";
import { EditorFrame, type StoredRecord } from "./editor-frame";
import type { EditorPage } from "./editor-types";
import { serverEditorServices } from "./server-editor-services";
import {
  authenticationChoices,
  authenticationView,
  authorizationFromDraft,
  choiceGroups,
  chosenAuthorization as chosenIn,
  connectionFromDraft,
  isMissingChoice,
  loginUsesPassword,
  secretPlaceholders,
  secretsFor,
  serverDraftDefaults,
  serverFromDraft,
  sharesStoredLogin,
  suggestedAuthorizationName,
  sudoView,
  type SaveMode,
} from "./core/server-editor-state";

const CODEX_FORM_CHANGED = "kestrovan:codex-form-changed";
const VPN_SELECTED = "kestrovan:vpn-selected";

function option(value: string, text: string): HTMLOptionElement {
  const element = makeElement("option", "", text);
  element.value = value;
  return element;
}

function checkbox(frame: EditorFrame, key: TranslationKey): { label: HTMLLabelElement; box: HTMLInputElement } {
  const label = makeElement("label", "editor-checkbox");
  const box = makeElement("input");
  box.type = "checkbox";
  const span = makeElement("span");
  frame.text(span, key);
  label.append(box, span);
  return { label, box };
}

// Folder groups of choices: the group without folder first, empty groups left out.
function groupedChoices(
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

export function createServerEditor(tab: TabRecord, tabs: TabManager, container: HTMLElement): EditorPage {
  const services = serverEditorServices();
  const frame = new EditorFrame({
    kind: "server",
    tab,
    tabs,
    container,
    readLibrary: () => {
      const library = readServers();
      return { folders: library.folders, records: library.servers as unknown as StoredRecord[] };
    },
    requiredFields: ["host", "username"],
    draftDefaults: serverDraftDefaults,
  });
  const draft = frame.draft;
  const stored = frame.stored as unknown as ServerRecord | undefined;
  let status: SecretStatus | undefined;
  let authorizations: AuthorizationLibrary | undefined;

  frame.text(frame.heading, frame.isNew ? "newServer" : "editServer");
  const writeIntro = (): void => {
    const current = tabs.getTabs().find((entry) => entry.id === tab.id) ?? tab;
    frame.retext(frame.intro, current.codexOperationId ? "codexManualConnectionHint" : "serverEditorHint");
  };
  writeIntro();
  frame.listen(window, CODEX_FORM_CHANGED, writeIntro);

  // Name and connection.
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

  // Login.
  const authentication = frame.field("authentication", "select", "serverAuthentication");
  const authSelect = authentication.control as HTMLSelectElement;
  const password = frame.secret("sshPassword");
  password.wrapper.classList.add("editor-auth-secret");
  const saved = frame.field("authorizationId", "select", "savedAuthorization");
  saved.wrapper.classList.add("editor-auth-secret");
  const savedSelect = saved.control as HTMLSelectElement;
  const authRow = makeElement("div", "editor-auth-row");
  authRow.append(authentication.wrapper, password.wrapper, saved.wrapper);

  const subForm = makeElement("details", "editor-save-authorization");
  const subSummary = makeElement("summary");
  frame.text(subSummary, "saveToAuthorizations");
  const subColumns = makeElement("div", "editor-columns");
  const subName = frame.field("authorizationName", "text", "authorizationName");
  const subFolder = frame.field("authorizationFolderId", "select", "commandFolder");
  const subFolderSelect = subFolder.control as HTMLSelectElement;
  subColumns.append(subName.wrapper, subFolder.wrapper);
  const subSave = frame.button("saveAuthorization", () => detach(saveAsAuthorization(), "Unable to save the authorization"));
  subForm.append(subSummary, subColumns, subSave);

  // Start-up.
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
  const tunnelSelect = tunnel.control as HTMLSelectElement;
  const newVpn = frame.button("newVpn", () => services.openWireGuardForServer(tab.id));
  tunnel.wrapper.append(newVpn);
  const directory = frame.field("workingDirectory", "text", "serverWorkingDirectory");
  const command = frame.field("startupCommand", "textarea", "serverStartupCommand");
  (command.control as HTMLTextAreaElement).rows = 2;
  const completion = services.attachCommandCompletion(command.control as HTMLTextAreaElement);
  startup.append(elevate.label, sudoOptions, vpn.label, tunnel.wrapper, directory.wrapper, command.wrapper);

  const hints = makeElement("details", "editor-optional");
  const hintSummary = makeElement("summary");
  frame.text(hintSummary, "serverExtraDetails");
  hints.append(hintSummary, frame.note("serverEditorSecretsHint"), frame.note("serverAdvancedHint"));

  frame.fieldset.append(nameColumns, connection, authRow, subForm, startup, hints);
  if (!frame.isNew && stored) {
    const access = makeElement("div");
    frame.body.insertBefore(access, frame.errorLine);
    frame.addCleanup(createServerAccessTable(access, stored.id, false));
  }

  // Footer.
  const saveButton = frame.savingButton("saveCommand", () => detach(save("save"), "Unable to save the server"));
  const saveConnect = frame.savingButton("saveAndConnect", () => detach(save("save-connect"), "Unable to save the server"));
  const connect = frame.button("connectWithoutSaving", () => undefined, true);
  connect.type = "submit";
  frame.actionsRow.insertBefore(frame.cancel, frame.primaryGroup);
  frame.primaryGroup.append(saveButton, saveConnect, connect);
  frame.onButtons = () => {
    connect.disabled = frame.busy || (!frame.isNew && frame.storageError);
  };

  const chosenAuthorization = (): AuthorizationRecord | undefined => chosenIn(draft, authorizations);
  const usesPassword = (): boolean => loginUsesPassword(draft, chosenAuthorization());

  const writeAuthenticationChoices = (): void => {
    authSelect.replaceChildren(
      ...authenticationChoices(draft).map((choice) => {
        const element = option(choice.value, translate(choice.label));
        element.disabled = choice.disabled;
        return element;
      }),
    );
    authSelect.value = draft.authentication;
  };

  const showSudo = (): void => {
    const view = sudoView(draft, chosenAuthorization());
    sudoOptions.hidden = view.optionsHidden;
    elevate.box.checked = view.elevate;
    separate.label.hidden = view.separateHidden;
    separate.box.checked = view.separateChecked;
    sudo.wrapper.hidden = view.passwordHidden;
    frame.retext(sudo.label, view.label);
  };

  const applyAuthorization = (): void => {
    const chosen = chosenAuthorization();
    if (chosen) {
      frame.setDraft("username", chosen.username);
      draft.keyPath = chosen.keyPath;
      if (chosen.authentication !== "password") draft.sudoUseLoginPassword = "false";
    }
    showSudo();
  };

  const showPlaceholders = (): void => {
    const shown = secretPlaceholders(draft, stored, status);
    password.input.placeholder = translate(shown.password);
    sudo.input.placeholder = shown.sudoKept ? translate("credentialSavedPlaceholder") : "";
  };

  const showAuthentication = (): void => {
    const view = authenticationView(draft);
    const isSaved = view.saved;
    saved.wrapper.hidden = !isSaved;
    savedSelect.disabled = !isSaved;
    savedSelect.required = isSaved;
    (username.control as HTMLInputElement).readOnly = isSaved;
    password.wrapper.hidden = isSaved;
    password.input.disabled = isSaved;
    subForm.hidden = view.subFormHidden;
    authRow.classList.toggle("with-key", view.withKey);
    frame.retext(password.label, view.passwordLabel);
    if (isSaved) applyAuthorization();
    showSudo();
    showPlaceholders();
    frame.refreshSelects();
  };

  const showTunnel = (): void => {
    const enabled = draft.vpnEnabled === "true";
    vpn.box.checked = enabled;
    tunnel.wrapper.hidden = !enabled;
    tunnelSelect.disabled = !enabled;
    tunnelSelect.required = enabled;
    let profiles: ReturnType<typeof services.wireGuardProfiles> = [];
    let folders: ReturnType<typeof services.wireGuardFolders> = [];
    try {
      profiles = services.wireGuardProfiles();
      folders = services.wireGuardFolders();
    } catch {
      // Without the profile list only the current choice is offered.
    }
    groupedChoices(tunnelSelect, option("", translate("chooseVpn")), folders, profiles, draft.wireguardProfileId ?? "", "wireguardMissingOption");
    frame.refreshSelects();
  };

  const refreshAuthorizations = (): void => {
    try {
      authorizations = readAuthorizations();
    } catch {
      authorizations = undefined;
      frame.showError("authorizationStorageError");
    }
    const library = authorizations ?? { folders: [], authorizations: [] };
    groupedChoices(
      savedSelect,
      option("", translate("chooseAuthorization")),
      library.folders,
      library.authorizations,
      draft.authorizationId ?? "",
      "authorizationMissingOption",
    );
    const folderChoice = draft.authorizationFolderId ?? "";
    subFolderSelect.replaceChildren(
      option("", translate("uncategorizedServers")),
      ...library.folders.map((folder) => option(folder.id, folder.name)),
    );
    subFolderSelect.value = library.folders.some((folder) => folder.id === folderChoice) ? folderChoice : "";
    if (draft.authentication === "saved") applyAuthorization();
  };

  authSelect.addEventListener("change", () => {
    draft.authentication = authSelect.value;
    if (authSelect.value === "saved") {
      savedSelect.value = draft.authorizationId ?? "";
    } else {
      delete draft.authorizationId;
      draft.keyPath = "";
    }
    password.input.value = "";
    showAuthentication();
    draft.sudoUseLoginPassword = usesPassword() ? "true" : "false";
    sudo.input.value = "";
    showSudo();
  });
  savedSelect.addEventListener("change", () => {
    draft.authorizationId = savedSelect.value;
    frame.markDirty();
    draft.sudoUseLoginPassword = chosenAuthorization()?.authentication === "password" ? "true" : "false";
    sudo.input.value = "";
    applyAuthorization();
    showPlaceholders();
  });
  elevate.box.addEventListener("change", () => {
    draft.elevateToRoot = String(elevate.box.checked);
    frame.markDirty();
    if (!elevate.box.checked) sudo.input.value = "";
    showSudo();
  });
  separate.box.addEventListener("change", () => {
    draft.sudoUseLoginPassword = String(!separate.box.checked);
    frame.markDirty();
    sudo.input.value = "";
    showSudo();
  });
  vpn.box.addEventListener("change", () => {
    draft.vpnEnabled = String(vpn.box.checked);
    frame.markDirty();
    showTunnel();
    frame.updateButtons();
  });
  subForm.addEventListener("toggle", () => {
    if (!subForm.open || (subName.control.value ?? "") !== "") return;
    frame.setDraft("authorizationName", suggestedAuthorizationName(draft));
  });
  frame.listen(window, VPN_SELECTED, () => {
    showTunnel();
    frame.updateButtons();
  });
  frame.addCleanup(services.onWireGuardChange(() => {
    showTunnel();
    frame.updateButtons();
  }));
  // The connection the form describes now; throws what a save would refuse it with.
  const draftConnection = (): ConnectionSettings => {
    let map: Map<string, AuthorizationRecord> | undefined;
    if (draft.authentication === "saved") {
      try {
        map = new Map(readAuthorizations().authorizations.map((entry) => [entry.id, entry]));
      } catch {
        map = undefined;
      }
    }
    return connectionFromDraft(draft, map);
  };
  // A save's complaint about the connection goes as soon as the fields it names are mended.
  const mendedConnection = (): void => {
    const shown = frame.shownError();
    if (shown !== "invalidServerConnection" && shown !== "authorizationMissing") return;
    try {
      draftConnection();
    } catch {
      return;
    }
    frame.hideError();
  };
  frame.onEdited = () => {
    showPlaceholders();
    mendedConnection();
  };
  frame.onFolderRefresh = () => {
    refreshAuthorizations();
    showTunnel();
    showAuthentication();
  };

  async function saveAsAuthorization(): Promise<void> {
    if (frame.busy) return;
    const nameInput = subName.control as HTMLInputElement;
    if (nameInput.value.trim() === "") {
      nameInput.setCustomValidity(translate("fieldRequired"));
      nameInput.reportValidity();
      return;
    }
    const usernameInput = username.control as HTMLInputElement;
    if (!usernameInput.checkValidity() || usernameInput.value.trim() === "") {
      if (usernameInput.value.trim() === "") usernameInput.setCustomValidity(translate("fieldRequired"));
      usernameInput.reportValidity();
      return;
    }
    const { record, secrets } = authorizationFromDraft(
      draft,
      { id: crypto.randomUUID(), name: nameInput.value, folderId: subFolderSelect.value, username: usernameInput.value },
      password.input.value,
    );
    if (record.authentication === "key" && record.keyPath === "") {
      secrets.passphrase = "";
      frame.showError("chooseSshKey");
      return;
    }
    frame.busy = true;
    frame.fieldset.disabled = true;
    frame.updateButtons();
    const source = sharesStoredLogin(stored, record) ? { id: stored.id, identity: credentialIdentity(stored) } : null;
    try {
      await changeAuthorizations({ type: "save-authorization", create: true, item: record }, secrets, source);
      if (frame.disposed) return;
      draft.authorizationId = record.id;
      draft.authentication = "saved";
      password.input.value = "";
      subForm.open = false;
      frame.markDirty();
      writeAuthenticationChoices();
      refreshAuthorizations();
      showAuthentication();
      frame.hideError();
    } catch {
      if (!frame.disposed) frame.showError("authorizationSaveError");
    } finally {
      secrets.password = "";
      secrets.passphrase = "";
      frame.busy = false;
      frame.fieldset.disabled = false;
      frame.updateButtons();
    }
  }

  function save(mode: SaveMode): Promise<void> {
    return frame.save({
      allowStorageError: mode === "connect" && frame.isNew,
      allowFolderError: mode === "connect",
      run: async () => {
        const settings = draftConnection();
        const secrets = secretsFor(settings, mode, frame.editor.entityId, frame.isNew, password.input.value, sudo.input.value);
        try {
          if (mode !== "connect") {
            const item = serverFromDraft(settings, frame.editor.entityId, draft);
            await changeServers({ type: "save-server", create: frame.isNew, item }, { remember: true, secrets });
          }
          frame.editor.dirty = false;
          if (mode === "save") return false;
          for (const input of frame.secrets) input.value = "";
          tabs.connectEditor(tab.id, settings, mode === "save-connect", secrets);
          return true;
        } finally {
          secrets.password = "";
          secrets.passphrase = "";
          secrets.sudoPassword = "";
        }
      },
    });
  }

  frame.form.addEventListener("submit", (event) => {
    event.preventDefault();
    detach(save("connect"), "Unable to connect to the server");
  });

  writeAuthenticationChoices();
  frame.refreshFolders();
  frame.buildMessages();
  if (stored) {
    credentialStatus(stored.id, stored).then(
      (answer) => {
        if (frame.disposed) return;
        status = answer;
        showPlaceholders();
      },
      () => {
        if (!frame.disposed) frame.showError("credentialError");
      },
    );
  }

  return {
    node: frame.root,
    translate: () => {
      frame.translateTexts();
      writeAuthenticationChoices();
      frame.refreshFolders();
      writeIntro();
      completion.translate();
    },
    refreshTitle: () => {
      if (!frame.isNew) frame.refreshServerTitle();
    },
    refreshFolders: () => frame.refreshFolders(),
    hideSuggestions: () => completion.hide(),
    dispose: () => {
      completion.hide();
      frame.dispose();
    },
  };
}
