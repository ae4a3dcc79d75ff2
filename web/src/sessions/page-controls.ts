// The session page's buttons and form, and the window events that bring a waiting
// reconnection forward, bound to what the page does with them.
import type { PageElements } from "./page-elements";

export interface PageControls {
  connect(): void;
  chooseKey(): void;
  editSettings(): void;
  retry(): void;
  cancelRecovery(): void;
  // Back online or back in front: a waiting reconnection is tried now.
  retryNow(): void;
  savedUnusable(): void;
  answerHostKey(trusted: boolean): void;
}

// Answers the unbinding of the window's events; the page's own go with its elements.
export function bindPageControls(elements: PageElements, controls: PageControls): () => void {
  elements.form.addEventListener("submit", (event) => {
    event.preventDefault();
    controls.connect();
  });
  elements.keyButton.addEventListener("click", () => controls.chooseKey());
  elements.formEdit.addEventListener("click", () => controls.editSettings());
  elements.lostEdit.addEventListener("click", () => controls.editSettings());
  elements.lostRetry.addEventListener("click", () => controls.retry());
  elements.recoveryCancel.addEventListener("click", () => controls.cancelRecovery());
  const retryNow = (): void => controls.retryNow();
  window.addEventListener("online", retryNow);
  window.addEventListener("focus", retryNow);
  elements.rememberBox.addEventListener("change", () => {
    if (!elements.rememberBox.checked) controls.savedUnusable();
  });
  elements.verifyCancel.addEventListener("click", () => controls.answerHostKey(false));
  elements.verifyConfirm.addEventListener("click", () => controls.answerHostKey(true));
  return () => {
    window.removeEventListener("online", retryNow);
    window.removeEventListener("focus", retryNow);
  };
}
