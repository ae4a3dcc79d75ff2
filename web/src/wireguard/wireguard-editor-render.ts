// Draws the WireGuard editor from its state: the folder choice, the saved profile's
// endpoint, the buttons a running save or check blocks, and the check's status line.
import { translate } from "../i18n";
import { isLocked } from "../security";
import { enhanceSelects } from "../widgets/custom-select";
import { makeElement } from "../widgets/elements";
import { checkView, trafficText } from "./core/editor-rules";
import { folderOptions, type WireGuardPageState } from "./core/page-state";
import type { WireGuardProfile } from "./core/profile-records";
import { wireGuardFolders } from "./profile-list";
import type { WireGuardView } from "./wireguard-editor-view";

export function drawCheckStatus(view: WireGuardView, state: WireGuardPageState): void {
  const { checkStatus, checkMessage, checkTraffic, checkButton } = view;
  const shown = checkView(state.checking, state.status, state.checkError);
  checkStatus.hidden = shown.hidden;
  checkStatus.dataset.state = shown.state;
  checkMessage.textContent = state.checkError || translate(shown.message);
  const traffic = trafficText(state.status);
  checkTraffic.textContent = traffic.text;
  checkTraffic.setAttribute("aria-label", traffic.label);
  checkButton.setAttribute("aria-busy", String(state.checking));
}

// `current` is the saved profile, undefined when it is new or gone.
export function renderWireGuardEditor(
  view: WireGuardView,
  state: WireGuardPageState,
  draft: Record<string, string>,
  isNew: boolean,
  current: WireGuardProfile | undefined,
): void {
  const { folderSelect, columns, endpoint, save, checkButton } = view;
  const chosen = draft.folderId ?? "";
  const options = folderOptions(wireGuardFolders(), chosen, {
    none: translate("uncategorizedServers"),
    missing: translate("folderUnavailable"),
  });
  folderSelect.replaceChildren(
    ...options.map(({ value, text }) => {
      const option = makeElement("option", "", text);
      option.value = value;
      return option;
    }),
  );
  folderSelect.value = chosen;
  enhanceSelects(columns);
  endpoint.textContent = isNew ? "" : current ? current.endpoint : translate("wireguardMissing");
  const blocked = state.buttonsBlocked(!isNew && current === undefined, isLocked());
  save.disabled = blocked;
  checkButton.disabled = blocked;
  drawCheckStatus(view, state);
}
