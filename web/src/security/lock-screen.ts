// The full-window lock screen, shown whenever the vault is locked or could not be
// opened, and the lock button of the title bar.
import { EVENTS, invoke, isInsideShell, listen } from "../platform";
import { onLanguageChange, translate } from "../i18n";
import { detach } from "../support/detach";
import { LOCKED, dispatchWindowEvent } from "../support/events";
import { showNotice, showNoticeText } from "../widgets/notice";
import { lockScreenHint, lockScreenTitle, securityErrorKey, securityErrorText } from "./core/error-texts";
import { installLockFocusTrap } from "./lock-focus";
import { buildLockScreen, type LockScreenView } from "./lock-screen-view";
import { lockSymbolMarkup, type LockSymbol } from "./core/lock-symbols";
import {
  acceptSecurityStatus,
  applySecurityStatus,
  callSecurityCommand,
  isLocked,
  onSecurityChange,
  onUnlockHandOver,
  securityState,
} from "./security-state";
import { storedDataTooLargeText } from "./core/texts";
import { REJECTIONS } from "../platform/commands";

export const SECURITY_SETTINGS = "kestrovan:security-settings";

class LockScreen {
  private busy = false;
  private focusAtLock: Element | null = null;
  private recoveryFailure: unknown = undefined;
  // The code whose text the error paragraph shows, so a language change re-translates it.
  private shownError: unknown = undefined;
  private previousError: string | null = null;
  private previousLocked = false;

  constructor(
    private readonly view: LockScreenView,
    private readonly lockButton: HTMLElement | null,
  ) {}

  wire(): void {
    const { view } = this;
    view.dialog.addEventListener("cancel", (event) => event.preventDefault());
    view.form.addEventListener("submit", (event) => {
      event.preventDefault();
      detach(this.unlock("security_unlock"), "Unable to unlock");
    });
    view.biometric.addEventListener("click", () => detach(this.unlock("security_unlock_biometric"), "Unable to unlock"));
    view.retry.addEventListener("click", () => detach(this.recover("retry"), "Unable to recover the data folder"));
    view.folder.addEventListener("click", () => detach(this.recover("folder"), "Unable to recover the data folder"));
    view.close.addEventListener("click", () => detach(this.closeCopy(), "Unable to close the failed copy"));
    view.toolbarButton.addEventListener("click", () => {
      if (securityState().error !== null) detach(this.recover("retry"), "Unable to recover the data folder");
      else view.input.focus();
    });
    this.lockButton?.addEventListener("click", () => detach(this.lockApplication(), "Unable to lock the application"));
    installLockFocusTrap(view.dialog, isLocked, () => this.moveFocus());
  }

  private moveFocus(): void {
    const target = securityState().error !== null ? this.view.retry : this.view.input;
    target.focus();
  }

  private showError(code: unknown): void {
    this.shownError = code;
    this.view.error.textContent = securityErrorText(code);
    this.view.error.hidden = false;
  }

  private hideError(): void {
    this.shownError = undefined;
    this.view.error.textContent = "";
    this.view.error.hidden = true;
  }

  private async unlock(command: "security_unlock" | "security_unlock_biometric"): Promise<void> {
    const { input } = this.view;
    if (this.busy || securityState().error !== null) return;
    if (command === "security_unlock" && input.value === "") return;
    const args = command === "security_unlock" ? { password: input.value } : undefined;
    input.value = "";
    this.busy = true;
    this.hideError();
    this.render();
    try {
      await (args ? callSecurityCommand("security_unlock", args) : callSecurityCommand("security_unlock_biometric"));
    } catch (failure) {
      this.showError(failure);
    } finally {
      this.busy = false;
      this.render();
      if (isLocked() && securityState().error === null) input.focus();
    }
  }

  private async recover(action: "retry" | "folder"): Promise<void> {
    if (this.busy || securityState().error === null) return;
    this.busy = true;
    this.recoveryFailure = undefined;
    this.hideError();
    this.render();
    try {
      if (action === "retry") await callSecurityCommand("security_retry");
      else await invoke("security_show_data_folder");
    } catch (failure) {
      this.recoveryFailure = failure;
    } finally {
      this.busy = false;
      this.render();
      if (isLocked()) this.moveFocus();
    }
  }

  private async closeCopy(): Promise<void> {
    if (this.busy || securityState().error === null) return;
    try {
      await invoke("security_close_failed_instance");
    } catch (failure) {
      this.recoveryFailure = failure;
      this.render();
    }
  }

  private async lockApplication(): Promise<void> {
    if (!securityState().protected) {
      dispatchWindowEvent(SECURITY_SETTINGS);
      return;
    }
    try {
      await callSecurityCommand("security_lock");
    } catch (failure) {
      showNotice(securityErrorKey(failure));
    }
  }

  // What locking does to the rest of the page.
  private concealWorkspace(): void {
    const active = document.activeElement;
    this.focusAtLock = active && !this.view.dialog.contains(active) ? active : null;
    for (const dialog of document.querySelectorAll<HTMLDialogElement>("dialog[open]")) {
      if (dialog !== this.view.dialog) dialog.close();
    }
    for (const popover of document.querySelectorAll<HTMLElement>("[popover]")) {
      try {
        if (popover.matches(":popover-open")) popover.hidePopover();
      } catch {
        // a pop-over that cannot be asked is not open
      }
    }
    for (const field of document.querySelectorAll<HTMLInputElement>('input[type="password"]')) field.value = "";
    window.getSelection()?.removeAllRanges();
    dispatchWindowEvent(LOCKED);
  }

  private renderLockButton(locked: boolean, isProtected: boolean): void {
    const button = this.lockButton;
    if (!button) return;
    button.innerHTML = lockSymbolMarkup(locked && isProtected ? "closedPadlock" : "openPadlock");
    const label = translate(isProtected ? "lockApplication" : "configureAppLock");
    button.title = label;
    button.setAttribute("aria-label", label);
  }

  private renderErrorParagraph(hasError: boolean): void {
    if (hasError) {
      if (this.recoveryFailure !== undefined) this.showError(this.recoveryFailure);
      else this.hideError();
    } else if (this.previousError !== null) {
      this.hideError();
      this.recoveryFailure = undefined;
    } else if (this.shownError !== undefined) {
      this.view.error.textContent = securityErrorText(this.shownError);
    }
  }

  render(): void {
    const { view, busy } = this;
    const state = securityState();
    const locked = state.locked;
    const error = state.error;
    const hasError = error !== null;
    const becameLocked = locked && !this.previousLocked;
    const becameUnlocked = !locked && this.previousLocked;

    view.form.classList.toggle("is-unavailable", hasError);
    this.renderLockButton(locked, state.protected);
    const symbol: LockSymbol = error === REJECTIONS.vaultInUse ? "otherCopy" : hasError ? "error" : "closedPadlock";
    view.symbol.innerHTML = lockSymbolMarkup(symbol);
    view.toolbarButton.innerHTML = lockSymbolMarkup(symbol);
    const toolbarLabel = translate(hasError ? "vaultRetry" : "unlockApplication");
    view.toolbarButton.title = toolbarLabel;
    view.toolbarButton.setAttribute("aria-label", toolbarLabel);
    view.toolbarButton.disabled = busy;
    view.heading.textContent = lockScreenTitle(error);
    view.hint.textContent = lockScreenHint(error);

    view.label.hidden = hasError;
    view.input.hidden = hasError;
    view.submit.hidden = hasError;
    view.input.required = !hasError;
    view.recovery.hidden = !hasError;
    view.retry.textContent = translate(busy ? "vaultRetrying" : "vaultRetry");
    view.folder.textContent = translate("vaultShowDataFolder");
    view.folder.hidden = error === REJECTIONS.vaultInUse;
    view.close.textContent = translate("vaultCloseCopy");
    view.close.hidden = error !== REJECTIONS.vaultInUse;
    for (const control of [view.retry, view.folder, view.close]) control.disabled = busy;
    if (hasError) view.input.value = "";

    view.label.textContent = translate("masterPassword");
    view.submit.textContent = translate("unlockApplication");
    view.biometric.textContent = translate("unlockBiometric");
    view.biometric.hidden = hasError || !state.biometricEnabled || !state.biometricAvailable;
    for (const control of [view.input, view.submit, view.biometric]) control.disabled = busy || hasError;

    if (becameLocked) this.concealWorkspace();

    document.body.classList.toggle("security-locked", locked);
    const app = document.getElementById("app");
    if (app) {
      app.toggleAttribute("inert", locked);
      app.classList.toggle("security-concealed", locked);
      app.setAttribute("aria-hidden", locked ? "true" : "false");
    }
    if (locked) {
      view.dialog.hidden = false;
      if (!view.dialog.open) view.dialog.showModal();
    } else {
      if (view.dialog.open) view.dialog.close();
      view.dialog.hidden = true;
    }

    this.renderErrorParagraph(hasError);
    if (locked && (becameLocked || error !== this.previousError)) this.moveFocus();
    if (becameUnlocked) {
      view.input.value = "";
      this.hideError();
      const previous = this.focusAtLock;
      this.focusAtLock = null;
      // Once every listener of this change has run: the page enables its controls again only then.
      queueMicrotask(() => {
        if (previous instanceof HTMLElement && previous.isConnected) previous.focus({ preventScroll: true });
      });
    }
    this.previousLocked = locked;
    this.previousError = error;
  }
}

let started: Promise<void> | undefined;

// Builds the lock screen and waits for the first security state. Back-end failures
// do not reject: the screen then shows the vault as unavailable.
export function initializeLockScreen(): Promise<void> {
  started ??= start();
  return started;
}

async function start(): Promise<void> {
  const screen = new LockScreen(buildLockScreen(), document.getElementById("lock-application"));
  screen.wire();
  onSecurityChange(() => screen.render());
  onLanguageChange(() => screen.render());
  onUnlockHandOver((outcome) => {
    if (outcome.checkpointTooLarge) showNoticeText(storedDataTooLargeText());
  });
  screen.render();
  if (!isInsideShell()) return;
  try {
    await listen<unknown>(EVENTS.securityState, ({ payload }) => {
      applySecurityStatus(payload).catch((error: unknown) => {
        console.error("Unable to take the security state", error);
      });
    });
    await applySecurityStatus(await invoke("security_status"));
  } catch (error) {
    console.error("Unable to read the security state", error);
    acceptSecurityStatus({ ...securityState(), locked: true, error: REJECTIONS.vaultUnavailable });
  }
}
