// What the server page shows for its draft: the method choices, the login row, the sudo
// options, the placeholders of kept secrets and the tunnel choice.
import { translate } from "../i18n";
import type { AuthorizationRecord, ServerRecord } from "../library";
import type { SecretStatus } from "../servers/credentials";
import type { EditorFrame } from "./editor-frame";
import type { ServerEditorServices } from "./server-editor-services";
import { groupedChoices, option, type ServerFields } from "./server-editor-fields";
import { authenticationChoices, authenticationView, secretPlaceholders, sudoView } from "./core/server-editor-state";
import { adoptSavedLogin, tunnelEnabled } from "./core/login-changes";

export interface ServerViewData {
  stored: ServerRecord | undefined;
  chosen: () => AuthorizationRecord | undefined;
  status: () => SecretStatus | undefined;
}

export interface ServerView {
  writeAuthenticationChoices: () => void;
  showSudo: () => void;
  applyAuthorization: () => void;
  showPlaceholders: () => void;
  showAuthentication: () => void;
  showTunnel: () => void;
}

export function createServerView(frame: EditorFrame, fields: ServerFields, services: ServerEditorServices, data: ServerViewData): ServerView {
  const draft = frame.draft;
  const { username, authSelect, password, saved, savedSelect, authRow, subForm } = fields;
  const { elevate, sudoOptions, separate, sudo, vpn, tunnel, tunnelSelect } = fields;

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
    const view = sudoView(draft, data.chosen());
    sudoOptions.hidden = view.optionsHidden;
    elevate.box.checked = view.elevate;
    separate.label.hidden = view.separateHidden;
    separate.box.checked = view.separateChecked;
    sudo.wrapper.hidden = view.passwordHidden;
    frame.retext(sudo.label, view.label);
  };

  const applyAuthorization = (): void => {
    const chosen = data.chosen();
    if (chosen) frame.setDraft("username", adoptSavedLogin(draft, chosen));
    showSudo();
  };

  const showPlaceholders = (): void => {
    const shown = secretPlaceholders(draft, data.stored, data.status());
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
    const enabled = tunnelEnabled(draft);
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

  return { writeAuthenticationChoices, showSudo, applyAuthorization, showPlaceholders, showAuthentication, showTunnel };
}
