// The authorization page: a reusable login with a password, or with a private
// key imported into the vault and its passphrase.
import { authorizationStatus, changeAuthorizations, readAuthorizations } from "../authorizations/authorization-store";
import { translate } from "../i18n";
import type { AuthorizationRecord, Authentication } from "../library";
import { invoke, isInsideShell } from "../platform";
import type { SecretStatus } from "../servers/credentials";
import { detach } from "../support/detach";
import type { TabRecord } from "../tabs/core/tab-record";
import type { TabManager } from "../tabs/core/tab-manager-types";
import { makeElement } from "../widgets/elements";
import { EditorFrame } from "./editor-frame";
import type { EditorPage } from "./editor-types";
import { REJECTIONS, refuse } from "../platform/commands";

function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? "";
}

export function createAuthorizationEditor(tab: TabRecord, tabs: TabManager, container: HTMLElement): EditorPage {
  const frame = new EditorFrame({
    kind: "authorization",
    tab,
    tabs,
    container,
    readLibrary: () => {
      const library = readAuthorizations();
      return { folders: library.folders, records: library.authorizations as unknown as Array<{ id: string } & Record<string, unknown>> };
    },
    requiredFields: ["name", "username"],
    draftDefaults: (draft) => {
      if (!draft.authentication) draft.authentication = "password";
    },
  });
  const stored = frame.stored as unknown as AuthorizationRecord | undefined;
  let status: SecretStatus | undefined;

  frame.text(frame.heading, frame.isNew ? "newAuthorization" : "editAuthorization");
  frame.text(frame.intro, "authorizationEditorHint");

  const nameColumns = makeElement("div", "editor-columns editor-name-columns");
  const name = frame.field("name", "text", "authorizationName", true);
  const folder = frame.field("folderId", "select", "commandFolder");
  nameColumns.append(name.wrapper, folder.wrapper);
  const username = frame.field("username", "text", "serverUsername", true);

  const authentication = frame.field("authentication", "select", "serverAuthentication");
  const authSelect = authentication.control as HTMLSelectElement;
  const passwordChoice = makeElement("option");
  passwordChoice.value = "password";
  frame.text(passwordChoice, "authenticationPassword");
  const keyChoice = makeElement("option");
  keyChoice.value = "key";
  frame.text(keyChoice, "authenticationKey");
  authSelect.append(passwordChoice, keyChoice);
  authSelect.value = frame.draft.authentication;

  const keyPicker = makeElement("button", "command-button editor-key-picker");
  keyPicker.type = "button";
  const secret = frame.secret("sshPassword");
  secret.wrapper.classList.add("editor-auth-secret");
  const row = makeElement("div", "editor-auth-row");
  row.append(authentication.wrapper, keyPicker, secret.wrapper);
  frame.fieldset.append(nameColumns, username.wrapper, row, frame.note("authorizationSecretsHint"));

  const save = frame.savingButton("saveCommand", () => undefined, true);
  frame.primaryGroup.append(frame.cancel, save);

  const isKey = (): boolean => frame.draft.authentication === "key";

  const showPlaceholder = (): void => {
    const same =
      stored !== undefined &&
      status !== undefined &&
      frame.draft.username === stored.username &&
      frame.draft.authentication === stored.authentication &&
      (frame.draft.keyPath ?? "") === stored.keyPath;
    secret.input.placeholder =
      same && (status?.password || status?.passphrase)
        ? translate("credentialSavedPlaceholder")
        : translate(isKey() ? "sshPassphrase" : "sshPassword");
  };

  const showState = (): void => {
    const key = isKey();
    row.classList.toggle("with-key", key);
    keyPicker.hidden = !key;
    frame.retext(secret.label, key ? "sshPassphrase" : "sshPassword");
    const file = fileName(frame.draft.keyPath ?? "");
    keyPicker.textContent = file || translate("chooseSshKey");
    keyPicker.title = file;
    keyPicker.setAttribute("aria-label", file ? `${translate("chooseSshKey")}: ${file}` : translate("chooseSshKey"));
    showPlaceholder();
  };

  authSelect.addEventListener("change", () => {
    frame.draft.authentication = authSelect.value;
    frame.draft.keyPath = "";
    secret.input.value = "";
    showState();
  });

  keyPicker.addEventListener("click", () => {
    if (!isInsideShell()) {
      frame.showError("nativeSshOnly");
      return;
    }
    invoke("authorization_pick_key", { id: frame.editor.entityId }).then(
      (reference) => {
        if (frame.disposed) {
          if (reference) void invoke("authorization_discard_key", { id: frame.editor.entityId, reference }).catch(() => undefined);
          return;
        }
        if (!reference || reference === frame.draft.keyPath) return;
        frame.draft.keyPath = reference;
        frame.markDirty();
        secret.input.value = "";
        showState();
      },
      () => {
        if (!frame.disposed) frame.showError("keyPickerError");
      },
    );
  });

  frame.onEdited = showPlaceholder;

  frame.form.addEventListener("submit", (event) => {
    event.preventDefault();
    detach(frame.save({
      run: async () => {
        const method = frame.draft.authentication as Authentication;
        const record: AuthorizationRecord = {
          id: frame.editor.entityId,
          name: (frame.draft.name ?? "").trim(),
          folderId: frame.draft.folderId ? frame.draft.folderId : null,
          username: (frame.draft.username ?? "").trim(),
          authentication: method,
          keyPath: method === "key" ? (frame.draft.keyPath ?? "") : "",
        };
        if (method === "key" && record.keyPath === "") refuse(REJECTIONS.keyRequired);
        const secrets = {
          password: method === "password" ? secret.input.value : "",
          passphrase: method === "key" ? secret.input.value : "",
        };
        try {
          await changeAuthorizations({ type: "save-authorization", create: frame.isNew, item: record }, secrets);
        } finally {
          secrets.password = "";
          secrets.passphrase = "";
        }
      },
    }), "Unable to save the authorization");
  });

  frame.addCleanup(() => {
    if (isInsideShell()) void invoke("authorization_discard_key", { id: frame.editor.entityId, reference: null }).catch(() => undefined);
  });

  frame.refreshFolders();
  showState();
  frame.buildMessages();
  if (stored) {
    authorizationStatus(stored.id, stored).then(
      (answer) => {
        if (frame.disposed) return;
        status = answer;
        showPlaceholder();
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
      showState();
      frame.refreshFolders();
    },
    refreshTitle: () => undefined,
    refreshFolders: () => frame.refreshFolders(),
    hideSuggestions: () => undefined,
    dispose: () => frame.dispose(),
  };
}
