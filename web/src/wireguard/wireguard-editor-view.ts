// The WireGuard page's elements: the name and folder, the fields of a new profile, the notes
// and licences, the error line and the footer with the check's status.
import { translate, type TranslationKey } from "../i18n";
import { makeElement } from "../widgets/elements";

const MAX_CONFIG = 32768;
const LICENSES = `lwIP 2.1.3 — BSD-3-Clause
Copyright (c) 2001-2004 Swedish Institute of Computer Science.
All rights reserved.

Redistribution and use in source and binary forms, with or without modification, are permitted provided that the following conditions are met:
1. Redistributions of source code must retain the above copyright notice, this list of conditions and the following disclaimer.
2. Redistributions in binary form must reproduce the above copyright notice, this list of conditions and the following disclaimer in the documentation and/or other materials provided with the distribution.
3. The name of the author may not be used to endorse or promote products derived from this software without specific prior written permission.

THIS SOFTWARE IS PROVIDED BY THE AUTHOR \`\`AS IS'' AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.`;

function textElement<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, key: TranslationKey): HTMLElementTagNameMap[K] {
  const element = makeElement(tag, className);
  element.dataset.vpnText = key;
  return element;
}

export interface WireGuardView {
  root: HTMLElement;
  form: HTMLFormElement;
  fieldset: HTMLFieldSetElement;
  columns: HTMLDivElement;
  nameInput: HTMLInputElement;
  folderSelect: HTMLSelectElement;
  endpoint: HTMLParagraphElement;
  importButton: HTMLButtonElement;
  configBox: HTMLTextAreaElement;
  errorLine: HTMLParagraphElement;
  cancel: HTMLButtonElement;
  checkStatus: HTMLDivElement;
  checkMessage: HTMLSpanElement;
  checkTraffic: HTMLSpanElement;
  checkButton: HTMLButtonElement;
  save: HTMLButtonElement;
}

function field(tabId: string, name: string, key: TranslationKey, control: HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement): HTMLElement {
  const wrapper = makeElement("div", "editor-field");
  const label = textElement("label", "", key);
  control.id = `${tabId}-vpn-${name}`;
  label.htmlFor = control.id;
  wrapper.append(label, control);
  return wrapper;
}

function header(isNew: boolean): HTMLElement {
  const element = makeElement("header", "editor-header");
  element.append(textElement("h1", "", isNew ? "newVpn" : "editVpn"), textElement("p", "editor-intro", "vpnEditorHint"));
  return element;
}

function nameFields(tabId: string, name: string): Pick<WireGuardView, "columns" | "nameInput" | "folderSelect"> {
  const nameInput = makeElement("input");
  nameInput.name = "name";
  nameInput.type = "text";
  nameInput.maxLength = 120;
  nameInput.required = true;
  nameInput.value = name;
  const folderSelect = makeElement("select");
  folderSelect.name = "folderId";
  const columns = makeElement("div", "editor-columns editor-name-columns");
  columns.append(field(tabId, "name", "wireguardName", nameInput), field(tabId, "folderId", "commandFolder", folderSelect));
  return { columns, nameInput, folderSelect };
}

function createFields(tabId: string, isNew: boolean): { fields: HTMLDivElement; importButton: HTMLButtonElement; configBox: HTMLTextAreaElement } {
  const fields = makeElement("div", "vpn-create-fields");
  fields.hidden = !isNew;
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
  fields.append(importButton, field(tabId, "config", "wireguardPaste", configBox));
  return { fields, importButton, configBox };
}

function notes(): HTMLElement[] {
  const shared = textElement("p", "editor-note", "vpnSharedHint");
  const compatibility = makeElement("details", "vpn-compatibility");
  compatibility.append(textElement("summary", "", "wireguardCompatibility"), textElement("p", "", "wireguardCompatibilityHint"));
  const licenses = makeElement("details", "vpn-licenses");
  licenses.append(textElement("summary", "", "wireguardLicenses"), makeElement("p", "vpn-license", LICENSES));
  return [shared, compatibility, licenses];
}

function footer(): Pick<WireGuardView, "cancel" | "checkStatus" | "checkMessage" | "checkTraffic" | "checkButton" | "save"> & { element: HTMLElement } {
  const element = makeElement("footer", "editor-actions");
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
  element.append(actionsRow);
  return { element, cancel, checkStatus, checkMessage, checkTraffic, checkButton, save };
}

export function buildWireGuardView(tabId: string, isNew: boolean, name: string): WireGuardView {
  const root = makeElement("section", "editor-page server-editor-page vpn-editor-page");
  const form = makeElement("form", "editor-form");
  form.autocomplete = "off";
  form.noValidate = true;
  const top = header(isNew);
  const fieldset = makeElement("fieldset", "editor-fields");
  const names = nameFields(tabId, name);
  const endpoint = makeElement("p", "vpn-endpoint");
  const create = createFields(tabId, isNew);
  fieldset.append(names.columns, endpoint, create.fields, ...notes());

  const errorLine = makeElement("p", "commands-error");
  errorLine.setAttribute("role", "alert");
  errorLine.hidden = true;
  const body = makeElement("div", "editor-body");
  body.append(fieldset, errorLine);
  const { element: bottom, ...actions } = footer();
  form.append(top, body, bottom);
  root.append(form);
  return { root, form, fieldset, ...names, endpoint, importButton: create.importButton, configBox: create.configBox, errorLine, ...actions };
}

// Writes each element's text in the current language.
export function translateView(view: WireGuardView): void {
  for (const element of Array.from(view.root.querySelectorAll<HTMLElement>("[data-vpn-text]"))) {
    element.textContent = translate(element.dataset.vpnText as TranslationKey);
  }
  view.checkButton.title = translate("vpnCheckHint");
}
