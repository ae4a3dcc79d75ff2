// The WireGuard editor's fields and buttons bound to what the page does with them.
import type { WireGuardView } from "./wireguard-editor-view";

export interface WireGuardControls {
  nameEdited(): void;
  folderChosen(): void;
  configEdited(): void;
  check(): void;
  // Saves the profile, or imports it from a ".conf" file.
  store(importing: boolean): void;
  cancel(): void;
}

export function bindWireGuardEditor(view: WireGuardView, controls: WireGuardControls): void {
  view.nameInput.addEventListener("input", () => controls.nameEdited());
  view.folderSelect.addEventListener("change", () => controls.folderChosen());
  view.configBox.addEventListener("input", () => controls.configEdited());
  view.checkButton.addEventListener("click", () => controls.check());
  view.importButton.addEventListener("click", () => controls.store(true));
  view.form.addEventListener("submit", (event) => {
    event.preventDefault();
    controls.store(false);
  });
  view.cancel.addEventListener("click", () => controls.cancel());
}
