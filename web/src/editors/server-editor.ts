// The server page: a saved server's settings with its login, sudo, tunnel and
// start-up options; it saves, saves and connects, or connects without saving.
import { readAuthorizations } from "../authorizations/authorization-store";
import { translate } from "../i18n";
import type { AuthorizationLibrary, AuthorizationRecord, ConnectionSettings, ServerRecord } from "../library";
import { createServerAccessTable } from "../codex/access-table";
import { readServers } from "../servers/server-store";
import { credentialStatus, type SecretStatus } from "../servers/credentials";
import { traceMark } from "../platform";
import { detach } from "../support/detach";
import type { TabManager } from "../tabs/core/tab-manager-types";
import type { TabRecord } from "../tabs/core/tab-record";
import { makeElement } from "../widgets/elements";
import { buildServerFields, groupedChoices, option } from "./server-editor-fields";
import { createServerView } from "./server-editor-view";
import { EditorFrame, type StoredRecord } from "./editor-frame";
import type { EditorPage } from "./editor-types";
import { serverEditorServices } from "./server-editor-services";
import { bindServerFields } from "./server-editor-bind";
import { createServerSaves } from "./server-editor-saves";
import { chosenAuthorization as chosenIn, serverDraftDefaults, type SaveMode } from "./core/server-editor-state";
import { folderChoice, isConnectionFault } from "./core/login-changes";

const CODEX_FORM_CHANGED = "kestrovan:codex-form-changed";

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
    saveLogin: () => detach(saves.saveAsAuthorization(), "Unable to save the authorization"),
    newTunnel: () => services.openWireGuardForServer(tab.id),
  });
  const { savedSelect, subFolderSelect } = fields;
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
  const { writeAuthenticationChoices, applyAuthorization, showPlaceholders, showAuthentication, showTunnel } = view;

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

  bindServerFields(frame, fields, view, services, chosenAuthorization);
  const saves = createServerSaves({ tab, tabs, frame, fields, stored, view, refreshAuthorizations });
  const draftConnection = (): ConnectionSettings => saves.draftConnection();
  const save = (mode: SaveMode): Promise<void> => saves.save(mode);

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

  frame.form.addEventListener("submit", (event) => {
    event.preventDefault();
    traceMark("connect_submit");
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
