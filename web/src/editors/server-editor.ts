// The server page: a saved server's settings with its login, sudo, tunnel and
// start-up options; it saves, saves and connects, or connects without saving.
import { changeAuthorizations, readAuthorizations } from "../authorizations/authorization-store";
import { translate } from "../i18n";
import type { AuthorizationLibrary, AuthorizationRecord, ConnectionSettings, ServerRecord } from "../library";
import { createServerAccessTable } from "../codex/access-table";
import { changeServers, readServers } from "../servers/server-store";
import { credentialIdentity, credentialStatus, type SecretStatus } from "../servers/credentials";
import { detach } from "../support/detach";
import type { TabManager } from "../tabs/core/tab-manager-types";
import type { TabRecord } from "../tabs/core/tab-record";
import { makeElement } from "../widgets/elements";
import { buildServerFields, groupedChoices, option } from "./server-editor-fields";
import { createServerView } from "./server-editor-view";
import { EditorFrame, type StoredRecord } from "./editor-frame";
import type { EditorPage } from "./editor-types";
import { serverEditorServices } from "./server-editor-services";
import {
  authorizationFromDraft,
  chosenAuthorization as chosenIn,
  connectionFromDraft,
  secretsFor,
  serverDraftDefaults,
  serverFromDraft,
  sharesStoredLogin,
  suggestedAuthorizationName,
  type SaveMode,
} from "./core/server-editor-state";
import {
  chooseMethod,
  chooseSavedLogin,
  folderChoice,
  isConnectionFault,
  lacksKey,
  loginSaveFault,
  saveAllowances,
  setElevate,
  setSeparateSudoPassword,
  setTunnel,
  sudoFollowsLogin,
  useSavedLogin,
} from "./core/login-changes";

const CODEX_FORM_CHANGED = "kestrovan:codex-form-changed";
const VPN_SELECTED = "kestrovan:vpn-selected";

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

  const fields = buildServerFields(frame, {
    saveLogin: () => detach(saveAsAuthorization(), "Unable to save the authorization"),
    newTunnel: () => services.openWireGuardForServer(tab.id),
  });
  const { username, authSelect, password, savedSelect, subForm, subName, subFolderSelect } = fields;
  const { elevate, separate, sudo, vpn } = fields;
  const completion = services.attachCommandCompletion(fields.command);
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

  const view = createServerView(frame, fields, services, { stored, chosen: chosenAuthorization, status: () => status });
  const { writeAuthenticationChoices, showSudo, applyAuthorization, showPlaceholders, showAuthentication, showTunnel } = view;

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
    subFolderSelect.replaceChildren(
      option("", translate("uncategorizedServers")),
      ...library.folders.map((folder) => option(folder.id, folder.name)),
    );
    subFolderSelect.value = folderChoice(library.folders, draft.authorizationFolderId ?? "");
    if (draft.authentication === "saved") applyAuthorization();
  };

  authSelect.addEventListener("change", () => {
    chooseMethod(draft, authSelect.value);
    if (authSelect.value === "saved") savedSelect.value = draft.authorizationId ?? "";
    password.input.value = "";
    showAuthentication();
    sudoFollowsLogin(draft, chosenAuthorization());
    sudo.input.value = "";
    showSudo();
  });
  savedSelect.addEventListener("change", () => {
    chooseSavedLogin(draft, savedSelect.value, chosenAuthorization);
    frame.markDirty();
    sudo.input.value = "";
    applyAuthorization();
    showPlaceholders();
  });
  elevate.box.addEventListener("change", () => {
    const dropSudo = setElevate(draft, elevate.box.checked);
    frame.markDirty();
    if (dropSudo) sudo.input.value = "";
    showSudo();
  });
  separate.box.addEventListener("change", () => {
    setSeparateSudoPassword(draft, separate.box.checked);
    frame.markDirty();
    sudo.input.value = "";
    showSudo();
  });
  vpn.box.addEventListener("change", () => {
    setTunnel(draft, vpn.box.checked);
    frame.markDirty();
    showTunnel();
    frame.updateButtons();
  });
  subForm.addEventListener("toggle", () => {
    if (!subForm.open || (subName.value ?? "") !== "") return;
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
    if (!isConnectionFault(frame.shownError())) return;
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
    const nameInput = subName as HTMLInputElement;
    const usernameInput = username.control as HTMLInputElement;
    const fault = loginSaveFault(nameInput.value, usernameInput.value, () => usernameInput.checkValidity());
    if (fault !== undefined) {
      const input = fault === "name-blank" ? nameInput : usernameInput;
      if (fault !== "username-invalid") input.setCustomValidity(translate("fieldRequired"));
      input.reportValidity();
      return;
    }
    const { record, secrets } = authorizationFromDraft(
      draft,
      { id: crypto.randomUUID(), name: nameInput.value, folderId: subFolderSelect.value, username: usernameInput.value },
      password.input.value,
    );
    if (lacksKey(record)) {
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
      useSavedLogin(draft, record.id);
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
      ...saveAllowances(mode, frame.isNew),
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
