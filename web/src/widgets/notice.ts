// The window's notice line: a failure without a place of its own on the page,
// shown for a few seconds. A newer notice replaces the one on display.
import { onLanguageChange, translate, type PlaceholderValues, type TranslationKey } from "../i18n";

const KEY_NOTICE_MS = 7000;
const TEXT_NOTICE_MS = 6000;

let timer: ReturnType<typeof setTimeout> | undefined;
let shownKey: { key: TranslationKey; values?: PlaceholderValues } | undefined;
let subscribed = false;

function element(): HTMLElement | null {
  return document.getElementById("tab-notification");
}

function show(text: string, duration: number): void {
  const notice = element();
  if (!notice) return;
  notice.textContent = text;
  notice.hidden = false;
  if (timer !== undefined) clearTimeout(timer);
  timer = setTimeout(hideNotice, duration);
}

// Shows a translated key; a language change while it shows re-translates it.
export function showNotice(key: TranslationKey, values?: PlaceholderValues): void {
  if (!subscribed) {
    subscribed = true;
    onLanguageChange(() => {
      const notice = element();
      if (shownKey && notice && !notice.hidden) notice.textContent = translate(shownKey.key, shownKey.values);
    });
  }
  shownKey = { key, values };
  show(translate(key, values), KEY_NOTICE_MS);
}

// Shows a text that did not come from the catalogue, as it is.
export function showNoticeText(text: string): void {
  shownKey = undefined;
  show(text, TEXT_NOTICE_MS);
}

export function hideNotice(): void {
  if (timer !== undefined) clearTimeout(timer);
  timer = undefined;
  shownKey = undefined;
  const notice = element();
  if (notice) notice.hidden = true;
}
