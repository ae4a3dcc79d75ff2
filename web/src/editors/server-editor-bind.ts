// The server page's login, sudo and tunnel fields bound to the draft: each change
// updates the draft and shows what follows from it.
import type { AuthorizationRecord } from "../library";
import type { EditorFrame } from "./editor-frame";
import type { ServerFields } from "./server-editor-fields";
import type { ServerEditorServices } from "./server-editor-services";
import type { ServerView } from "./server-editor-view";
import { suggestedAuthorizationName } from "./core/server-editor-state";
import {
  chooseMethod,
  chooseSavedLogin,
  setElevate,
  setSeparateSudoPassword,
  setTunnel,
  sudoFollowsLogin,
} from "./core/login-changes";

const VPN_SELECTED = "kestrovan:vpn-selected";

export function bindServerFields(
  frame: EditorFrame,
  fields: ServerFields,
  view: ServerView,
  services: ServerEditorServices,
  chosenAuthorization: () => AuthorizationRecord | undefined,
): void {
  const draft = frame.draft;
  const { authSelect, password, savedSelect, subForm, subName, elevate, separate, sudo, vpn } = fields;
  const { showSudo, applyAuthorization, showPlaceholders, showAuthentication, showTunnel } = view;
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
}
