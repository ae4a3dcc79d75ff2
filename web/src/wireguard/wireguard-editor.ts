// The WireGuard editor page of a "vpn" editor tab: a new profile from pasted text or an
// imported ".conf" file, the connectivity check with its live byte counts, and renaming or
// moving a saved profile. The configuration text stays in its text box: never in the draft.
import { translate, type TranslationKey } from "../i18n";
import { Channel, invoke, invokeDetailed, isInsideShell } from "../platform";
import { isLocked } from "../security";
import { detach } from "../support/detach";
import { LOCKED } from "../support/events";
import type { EditorPage } from "../editors/editor-types";
import type { TabManager } from "../tabs/core/tab-manager-types";
import type { TabRecord } from "../tabs/core/tab-record";
import { enhanceSelects } from "../widgets/custom-select";
import { makeElement } from "../widgets/elements";
import {
  checkRefusalKey,
  checkView,
  chooseProfileFor,
  initialDraft,
  saveFaultAbout,
  trafficText,
  type CheckStatus,
} from "./core/editor-rules";
import { onWireGuardChange, reloadWireGuard, wireGuardError, wireGuardErrorKey, wireGuardFolders, wireGuardProfiles } from "./profile-list";

export const VPN_SELECTED = "kestrovan:vpn-selected";
const MAX_CONFIG = 32768;
const LICENSES = `lwIP 2.1.3 — BSD-3-Clause
Copyright (c) 2001-2004 Swedish Institute of Computer Science.
All rights reserved.

Redistribution and use in source and binary forms, with or without modification, are permitted provided that the following conditions are met:
1. Redistributions of source code must retain the above copyright notice, this list of conditions and the following disclaimer.
2. Redistributions in binary form must reproduce the above copyright notice, this list of conditions and the following disclaimer in the documentation and/or other materials provided with the distribution.
3. The name of the author may not be used to endorse or promote products derived from this software without specific prior written permission.

THIS SOFTWARE IS PROVIDED BY THE AUTHOR \`\`AS IS'' AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.`;

// Server editors that asked for a new profile, by the tab id of its editor.
const waiting = new Map<string, Set<string>>();

export function openWireGuardForServer(tabs: TabManager, serverTabId: string): void {
  tabs.openEditor("vpn", undefined, null);
  const active = tabs.getActive();
  if (active?.editor?.type !== "vpn") return;
  const set = waiting.get(active.id) ?? new Set<string>();
  set.add(serverTabId);
  waiting.set(active.id, set);
}

function textElement<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, key: TranslationKey): HTMLElementTagNameMap[K] {
  const element = makeElement(tag, className);
  element.dataset.vpnText = key;
  return element;
}

export function createWireGuardEditor(tab: TabRecord, tabs: TabManager, container: HTMLElement): EditorPage {
  const editor = tab.editor!;
  const isNew = editor.create;
  if (!editor.draft) {
    editor.draft = initialDraft(
      wireGuardProfiles().find((entry) => entry.id === editor.entityId),
      editor.folderId,
    );
  }
  const draft = editor.draft;
  let saving = false;
  let checking = false;
  let requestId: string | undefined;
  let status: CheckStatus | undefined;
  let checkError = "";
  let disposed = false;
  let lockGeneration = 0;

  const root = makeElement("section", "editor-page server-editor-page vpn-editor-page");
  const form = makeElement("form", "editor-form");
  form.autocomplete = "off";
  form.noValidate = true;
  const header = makeElement("header", "editor-header");
  const heading = textElement("h1", "", isNew ? "newVpn" : "editVpn");
  const intro = textElement("p", "editor-intro", "vpnEditorHint");
  header.append(heading, intro);

  const fieldset = makeElement("fieldset", "editor-fields");
  const field = (name: string, key: TranslationKey, control: HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement): HTMLElement => {
    const wrapper = makeElement("div", "editor-field");
    const label = textElement("label", "", key);
    control.id = `${tab.id}-vpn-${name}`;
    label.htmlFor = control.id;
    wrapper.append(label, control);
    return wrapper;
  };
  const nameInput = makeElement("input");
  nameInput.name = "name";
  nameInput.type = "text";
  nameInput.maxLength = 120;
  nameInput.required = true;
  nameInput.value = draft.name ?? "";
  const folderSelect = makeElement("select");
  folderSelect.name = "folderId";
  const columns = makeElement("div", "editor-columns editor-name-columns");
  columns.append(field("name", "wireguardName", nameInput), field("folderId", "commandFolder", folderSelect));
  const endpoint = makeElement("p", "vpn-endpoint");

  const createFields = makeElement("div", "vpn-create-fields");
  createFields.hidden = !isNew;
  const importButton = textElement("button", "command-button vpn-import", "vpnImportSave");
  importButton.type = "button";
  const configBox = makeElement("textarea", "vpn-config");
  configBox.name = "config";
  configBox.maxLength = MAX_CONFIG;
  configBox.rows = 10;
  configBox.spellcheck = false;
  configBox.setAttribute("autocapitalize", "off");
  configBox.setAttribute("autocomplete", "off");
  configBox.required = isNew;
  configBox.disabled = !isNew;
  createFields.append(importButton, field("config", "wireguardPaste", configBox));

  const shared = textElement("p", "editor-note", "vpnSharedHint");
  const compatibility = makeElement("details", "vpn-compatibility");
  compatibility.append(textElement("summary", "", "wireguardCompatibility"), textElement("p", "", "wireguardCompatibilityHint"));
  const licenses = makeElement("details", "vpn-licenses");
  licenses.append(textElement("summary", "", "wireguardLicenses"), makeElement("p", "vpn-license", LICENSES));
  fieldset.append(columns, endpoint, createFields, shared, compatibility, licenses);

  const errorLine = makeElement("p", "commands-error");
  errorLine.setAttribute("role", "alert");
  errorLine.hidden = true;

  const body = makeElement("div", "editor-body");
  body.append(fieldset, errorLine);
  const footer = makeElement("footer", "editor-actions");
  const actionsRow = makeElement("div", "editor-actions-row");
  const primaryGroup = makeElement("div", "editor-action-group editor-primary-actions");
  const cancel = textElement("button", "command-button", "cancelCommand");
  cancel.type = "button";
  const checkStatus = makeElement("div", "vpn-check-status");
  checkStatus.setAttribute("role", "status");
  checkStatus.setAttribute("aria-live", "polite");
  checkStatus.hidden = true;
  const checkMessage = makeElement("span", "vpn-check-message");
  const checkTraffic = makeElement("span", "vpn-check-traffic");
  checkStatus.append(checkMessage, checkTraffic);
  const checkButton = textElement("button", "command-button vpn-check", "vpnCheck");
  checkButton.type = "button";
  const save = textElement("button", "command-button primary", "saveCommand");
  save.type = "submit";
  primaryGroup.append(cancel, checkButton, save);
  actionsRow.append(checkStatus, primaryGroup);
  footer.append(actionsRow);
  form.append(header, body, footer);
  root.append(form);
  container.append(root);

  const translateTexts = (): void => {
    for (const element of Array.from(root.querySelectorAll<HTMLElement>("[data-vpn-text]"))) {
      element.textContent = translate(element.dataset.vpnText as TranslationKey);
    }
    checkButton.title = translate("vpnCheckHint");
  };

  const profile = () => wireGuardProfiles().find((entry) => entry.id === editor.entityId);
  const gone = (): boolean => !isNew && profile() === undefined;

  const drawStatus = (): void => {
    const view = checkView(checking, status, checkError);
    checkStatus.hidden = view.hidden;
    checkStatus.dataset.state = view.state;
    checkMessage.textContent = checkError || translate(view.message);
    const traffic = trafficText(status);
    checkTraffic.textContent = traffic.text;
    checkTraffic.setAttribute("aria-label", traffic.label);
    checkButton.setAttribute("aria-busy", String(checking));
  };

  const refresh = (): void => {
    if (disposed) return;
    const folders = wireGuardFolders();
    folderSelect.replaceChildren();
    const none = makeElement("option", "", translate("uncategorizedServers"));
    none.value = "";
    folderSelect.append(none);
    for (const folder of folders) {
      const option = makeElement("option", "", folder.name);
      option.value = folder.id;
      folderSelect.append(option);
    }
    const chosen = draft.folderId ?? "";
    if (chosen && !folders.some((folder) => folder.id === chosen)) {
      const missing = makeElement("option", "", translate("folderUnavailable"));
      missing.value = chosen;
      folderSelect.append(missing);
    }
    folderSelect.value = chosen;
    enhanceSelects(columns);
    const current = profile();
    endpoint.textContent = isNew ? "" : current ? current.endpoint : translate("wireguardMissing");
    const blocked = saving || checking || gone() || isLocked();
    save.disabled = blocked;
    checkButton.disabled = blocked;
    drawStatus();
  };

  const cancelCheck = (): void => {
    const forgotten = requestId;
    requestId = undefined;
    checking = false;
    status = undefined;
    checkError = "";
    if (forgotten && isInsideShell()) void invoke("wireguard_check_cancel", { requestId: forgotten }).catch(() => undefined);
    if (!disposed) refresh();
  };

  const runCheck = async (): Promise<void> => {
    if (saving || checking || disposed || isLocked()) return;
    if (!isInsideShell()) {
      checkError = translate("wireguardUnavailable");
      refresh();
      return;
    }
    const mine = crypto.randomUUID();
    requestId = mine;
    checking = true;
    status = undefined;
    checkError = "";
    const channel = new Channel<CheckStatus>((message) => {
      if (requestId === mine) {
        status = message;
        drawStatus();
      }
    });
    refresh();
    try {
      const final = await invokeDetailed("wireguard_check", {
        requestId: mine,
        profileId: isNew ? null : editor.entityId,
        config: isNew ? configBox.value : "",
        onProgress: channel,
      });
      if (requestId === mine) {
        status = final;
        // The check read the configuration, so a complaint about it no longer holds.
        mended("config");
      }
    } catch (error) {
      if (requestId === mine) {
        const key = checkRefusalKey(String(error));
        checkError = key ? translate(key) : wireGuardError(error);
      }
    } finally {
      if (requestId === mine) {
        requestId = undefined;
        checking = false;
        refresh();
      }
    }
  };

  // The save error on show, by what it is about, so that it goes once that is mended.
  let errorAbout: "config" | "name" | undefined;
  const showError = (text: string, about?: "config" | "name"): void => {
    errorLine.textContent = text;
    errorLine.hidden = text === "";
    errorAbout = text === "" ? undefined : about;
  };
  const mended = (what: "config" | "name"): void => {
    if (errorAbout === what) showError("");
  };

  const finishSaved = async (id: string): Promise<void> => {
    configBox.value = "";
    await reloadWireGuard();
    const servers = chooseProfileFor(tabs.getTabs(), waiting.get(tab.id) ?? [], id);
    window.dispatchEvent(new Event(VPN_SELECTED));
    editor.dirty = false;
    await tabs.close(tab.id, true);
    if (servers[0]) tabs.select(servers[0]);
  };

  const store = async (importing: boolean): Promise<void> => {
    if (saving || checking || disposed || isLocked()) return;
    if (!isInsideShell()) {
      showError(translate("wireguardUnavailable"));
      return;
    }
    if (!importing) {
      if (!form.reportValidity()) return;
      if (nameInput.value.trim() === "") {
        nameInput.setCustomValidity(translate("fieldRequired"));
        nameInput.reportValidity();
        return;
      }
    }
    const generation = lockGeneration;
    saving = true;
    fieldset.disabled = save.disabled = cancel.disabled = checkButton.disabled = true;
    showError("");
    const folderId = folderSelect.value || null;
    try {
      const id = importing
        ? await invokeDetailed("wireguard_import", { name: nameInput.value, folderId })
        : await invokeDetailed("wireguard_save", {
            id: isNew ? null : editor.entityId,
            name: nameInput.value,
            folderId,
            config: isNew ? configBox.value : "",
          });
      if (id === null || disposed || generation !== lockGeneration) return;
      await finishSaved(id);
    } catch (error) {
      if (!disposed && generation === lockGeneration) {
        showError(wireGuardError(error), saveFaultAbout(wireGuardErrorKey(error)));
      }
    } finally {
      if (!disposed) {
        saving = false;
        fieldset.disabled = cancel.disabled = false;
        configBox.disabled = !isNew;
        refresh();
      }
    }
  };

  nameInput.addEventListener("input", () => {
    mended("name");
    draft.name = nameInput.value;
    editor.dirty = true;
    nameInput.setCustomValidity("");
    tabs.setTitle(tab.id, nameInput.value.trim() || null);
  });
  folderSelect.addEventListener("change", () => {
    draft.folderId = folderSelect.value;
    editor.dirty = true;
  });
  configBox.addEventListener("input", () => {
    mended("config");
    editor.dirty = true;
    cancelCheck();
  });
  checkButton.addEventListener("click", () => detach(runCheck(), "Unable to check the WireGuard profile"));
  importButton.addEventListener("click", () => detach(store(true), "Unable to import the WireGuard profile"));
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    detach(store(false), "Unable to save the WireGuard profile");
  });
  cancel.addEventListener("click", () => detach(tabs.close(tab.id), "Unable to close the editor"));
  tabs.setEditorTransferGuard(tab.id, () => !saving && !checking && configBox.value === "");

  const onLocked = (): void => {
    lockGeneration += 1;
    cancelCheck();
    configBox.value = "";
    showError("");
  };
  window.addEventListener(LOCKED, onLocked);
  const stopListening = onWireGuardChange(refresh);

  translateTexts();
  refresh();

  return {
    node: root,
    translate: () => {
      translateTexts();
      refresh();
    },
    refreshTitle: () => tabs.setTitle(tab.id, (draft.name ?? "").trim() || null),
    refreshFolders: refresh,
    hideSuggestions: () => undefined,
    dispose: () => {
      disposed = true;
      onLocked();
      stopListening();
      window.removeEventListener(LOCKED, onLocked);
      tabs.setEditorTransferGuard(tab.id);
      waiting.delete(tab.id);
      root.remove();
    },
  };
}
