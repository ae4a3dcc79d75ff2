// The WireGuard editor page of a "vpn" editor tab: a new profile from pasted text or an
// imported ".conf" file, the connectivity check with its live byte counts, and renaming or
// moving a saved profile. The configuration text stays in its text box: never in the draft.
import { translate } from "../i18n";
import { Channel, invoke, invokeDetailed, isInsideShell } from "../platform";
import { isLocked } from "../security";
import { detach } from "../support/detach";
import { LOCKED } from "../support/events";
import type { EditorPage } from "../editors/editor-types";
import type { TabManager } from "../tabs/core/tab-manager-types";
import type { TabRecord } from "../tabs/core/tab-record";
import {
  checkRefusalKey,
  chooseProfileFor,
  initialDraft,
  saveFaultAbout,
  type CheckStatus,
} from "./core/editor-rules";
import { saveRequest, WireGuardPageState, type SaveFaultAbout } from "./core/page-state";
import { onWireGuardChange, reloadWireGuard, wireGuardProfiles } from "./profile-list";
import { wireGuardError, wireGuardErrorKey } from "./core/profile-records";
import { buildWireGuardView, translateView } from "./wireguard-editor-view";
import { bindWireGuardEditor } from "./wireguard-editor-bind";
import { drawCheckStatus, renderWireGuardEditor } from "./wireguard-editor-render";

export const VPN_SELECTED = "kestrovan:vpn-selected";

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
  const state = new WireGuardPageState();

  const view = buildWireGuardView(tab.id, isNew, draft.name ?? "");
  const { root, form, fieldset, nameInput, folderSelect, configBox, errorLine } = view;
  const { cancel, checkButton, save } = view;
  container.append(root);

  const profile = () => wireGuardProfiles().find((entry) => entry.id === editor.entityId);

  const drawStatus = (): void => drawCheckStatus(view, state);
  const refresh = (): void => {
    if (!state.disposed) renderWireGuardEditor(view, state, draft, isNew, profile());
  };

  const cancelCheck = (forgotten = state.cancelCheck()): void => {
    if (forgotten && isInsideShell()) void invoke("wireguard_check_cancel", { requestId: forgotten }).catch(() => undefined);
    if (!state.disposed) refresh();
  };

  const runCheck = async (): Promise<void> => {
    if (!state.mayStart(isLocked())) return;
    if (!isInsideShell()) {
      state.checkError = translate("wireguardUnavailable");
      refresh();
      return;
    }
    const mine = crypto.randomUUID();
    state.startCheck(mine);
    const channel = new Channel<CheckStatus>((message) => {
      if (state.progress(mine, message)) drawStatus();
    });
    refresh();
    try {
      const final = await invokeDetailed("wireguard_check", {
        requestId: mine,
        profileId: isNew ? null : editor.entityId,
        config: isNew ? configBox.value : "",
        onProgress: channel,
      });
      // The check read the configuration, so a complaint about it no longer holds.
      if (state.progress(mine, final)) mended("config");
    } catch (error) {
      const key = checkRefusalKey(String(error));
      state.checkFailed(mine, key ? translate(key) : wireGuardError(error));
    } finally {
      if (state.checkEnded(mine)) refresh();
    }
  };

  // The save error on show, by what it is about, so that it goes once that is mended.
  const showError = (text: string, about?: SaveFaultAbout): void => {
    errorLine.textContent = text;
    errorLine.hidden = text === "";
    state.errorShown(text, about);
  };
  const mended = (what: SaveFaultAbout): void => {
    if (state.mends(what)) showError("");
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
    if (!state.mayStart(isLocked())) return;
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
    const generation = state.startSave();
    fieldset.disabled = save.disabled = cancel.disabled = checkButton.disabled = true;
    showError("");
    const folderId = folderSelect.value || null;
    try {
      const id = importing
        ? await invokeDetailed("wireguard_import", { name: nameInput.value, folderId })
        : await invokeDetailed("wireguard_save", saveRequest(isNew, editor.entityId, { name: nameInput.value, folderId, config: configBox.value }));
      if (id === null || !state.saveCounts(generation)) return;
      await finishSaved(id);
    } catch (error) {
      if (state.saveCounts(generation)) showError(wireGuardError(error), saveFaultAbout(wireGuardErrorKey(error)));
    } finally {
      if (!state.disposed) {
        state.saving = false;
        fieldset.disabled = cancel.disabled = false;
        configBox.disabled = !isNew;
        refresh();
      }
    }
  };

  bindWireGuardEditor(view, {
    nameEdited() {
      mended("name");
      draft.name = nameInput.value;
      editor.dirty = true;
      nameInput.setCustomValidity("");
      tabs.setTitle(tab.id, nameInput.value.trim() || null);
    },
    folderChosen() {
      draft.folderId = folderSelect.value;
      editor.dirty = true;
    },
    configEdited() {
      mended("config");
      editor.dirty = true;
      cancelCheck();
    },
    check: () => detach(runCheck(), "Unable to check the WireGuard profile"),
    store: (importing) =>
      detach(store(importing), importing ? "Unable to import the WireGuard profile" : "Unable to save the WireGuard profile"),
    cancel: () => detach(tabs.close(tab.id), "Unable to close the editor"),
  });
  tabs.setEditorTransferGuard(tab.id, () => state.mayTransfer(configBox.value));

  const onLocked = (): void => {
    cancelCheck(state.locked());
    configBox.value = "";
    showError("");
  };
  window.addEventListener(LOCKED, onLocked);
  const stopListening = onWireGuardChange(refresh);

  translateView(view);
  refresh();

  return {
    node: root,
    translate: () => {
      translateView(view);
      refresh();
    },
    refreshTitle: () => tabs.setTitle(tab.id, (draft.name ?? "").trim() || null),
    refreshFolders: refresh,
    hideSuggestions: () => undefined,
    dispose: () => {
      state.disposed = true;
      onLocked();
      stopListening();
      window.removeEventListener(LOCKED, onLocked);
      tabs.setEditorTransferGuard(tab.id);
      waiting.delete(tab.id);
      root.remove();
    },
  };
}
