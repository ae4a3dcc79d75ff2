// The user's language preference: stored for all windows, followed from other
// windows and the system, and kept in step with the native menu.
import { EVENTS, currentWindow, invoke, isInsideShell, listen } from "../platform";
import { SETTINGS_SAVED, dispatchWindowEvent } from "../support/events";
import { withWebLock } from "../support/web-lock";
import { isLanguagePreference, type LanguagePreference } from "./core/languages";
import { enqueueMenuCall } from "../support/menu-chain";
import { currentLanguage, currentLanguagePreference } from "./core/translate";
import { applyLanguage } from "./runtime";
import { REJECTIONS, refuse } from "../platform/commands";

export const LANGUAGE_STORAGE_KEY = "kestrovan.language.v1";

function readStoredPreference(): LanguagePreference {
  try {
    const stored = localStorage.getItem(LANGUAGE_STORAGE_KEY);
    return isLanguagePreference(stored) ? stored : "system";
  } catch {
    return "system";
  }
}

// One queued "set_menu_language"; the caller gets the call's own outcome.
export function syncMenuLanguage(broadcast: boolean): Promise<void> {
  if (!isInsideShell()) return Promise.resolve();
  const language = currentLanguage();
  const preference = currentLanguagePreference();
  return enqueueMenuCall(
    () => invoke("set_menu_language", { language, preference, broadcast }),
    "Unable to translate the menu",
  );
}

function syncMenuQuietly(): void {
  syncMenuLanguage(false).catch(() => undefined);
}

// A key of null means the storage was cleared: the preference is gone, so the system's.
function onStorage(event: StorageEvent): void {
  if (event.key !== null && event.key !== LANGUAGE_STORAGE_KEY) return;
  const next = event.key !== null && isLanguagePreference(event.newValue) ? event.newValue : "system";
  if (next === currentLanguagePreference()) return;
  applyLanguage(next);
  syncMenuQuietly();
}

function onSystemLanguageChange(): void {
  applyLanguage(currentLanguagePreference());
  syncMenuQuietly();
}

let started: Promise<void> | undefined;

// The stored preference is applied before the first wait, so that whatever is
// rendered next is already in the user's language.
export function initializeLanguage(): Promise<void> {
  started ??= start();
  return started;
}

// The storage is watched before the first wait: a choice another window stores while
// this one waits must not be lost, or this window's menu call would undo it.
async function start(): Promise<void> {
  applyLanguage(readStoredPreference());
  window.addEventListener("storage", onStorage);
  window.addEventListener("languagechange", onSystemLanguageChange);
  if (isInsideShell()) {
    await listen<unknown>(EVENTS.languageChanged, ({ payload }) => {
      // The window that changed it has stored and sent it already.
      if (isLanguagePreference(payload) && payload !== currentLanguagePreference()) applyLanguage(payload);
    });
  }
  // A spare window's page, started ahead of need, leaves the menu to the windows a user has:
  // its own call could come after theirs.
  if (!isInsideShell() || !currentWindow().spare) syncMenuQuietly();
}

export async function setLanguagePreference(next: unknown): Promise<void> {
  if (!isLanguagePreference(next)) return;
  applyLanguage(next);
  let storeFailed = false;
  try {
    await withWebLock(LANGUAGE_STORAGE_KEY, () => {
      localStorage.setItem(LANGUAGE_STORAGE_KEY, next);
      dispatchWindowEvent(SETTINGS_SAVED);
    });
  } catch {
    storeFailed = true;
  }
  await syncMenuLanguage(true);
  if (storeFailed) refuse(REJECTIONS.preference);
}
