// The server page's saves: the server itself (then perhaps a connection), and the
// login typed into it saved as an authorization of its own.
import { changeAuthorizations, readAuthorizations } from "../authorizations/authorization-store";
import { translate } from "../i18n";
import type { AuthorizationRecord, ConnectionSettings, ServerRecord } from "../library";
import { changeServers } from "../servers/server-store";
import { credentialIdentity } from "../servers/credentials";
import type { TabManager } from "../tabs/core/tab-manager-types";
import type { TabRecord } from "../tabs/core/tab-record";
import type { EditorFrame } from "./editor-frame";
import type { ServerFields } from "./server-editor-fields";
import type { ServerView } from "./server-editor-view";
import {
  authorizationFromDraft,
  connectionFromDraft,
  secretsFor,
  serverFromDraft,
  sharesStoredLogin,
  type SaveMode,
} from "./core/server-editor-state";
import { lacksKey, loginSaveFault, saveAllowances, useSavedLogin } from "./core/login-changes";

export interface ServerSavesHost {
  tab: TabRecord;
  tabs: TabManager;
  frame: EditorFrame;
  fields: ServerFields;
  stored: ServerRecord | undefined;
  view: ServerView;
  refreshAuthorizations(): void;
}

export interface ServerSaves {
  // The connection the form describes now; throws what a save would refuse it with.
  draftConnection(): ConnectionSettings;
  saveAsAuthorization(): Promise<void>;
  save(mode: SaveMode): Promise<void>;
}

export function createServerSaves(host: ServerSavesHost): ServerSaves {
  const { tab, tabs, frame, fields, stored, view } = host;
  const draft = frame.draft;
  const { username, password, subForm, subName, subFolderSelect, sudo } = fields;
  const { writeAuthenticationChoices, showAuthentication } = view;

  function draftConnection(): ConnectionSettings {
    let map: Map<string, AuthorizationRecord> | undefined;
    if (draft.authentication === "saved") {
      try {
        map = new Map(readAuthorizations().authorizations.map((entry) => [entry.id, entry]));
      } catch {
        map = undefined;
      }
    }
    return connectionFromDraft(draft, map);
  }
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
      host.refreshAuthorizations();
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

  return { draftConnection, saveAsAuthorization, save };
}
