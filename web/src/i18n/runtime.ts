// Applying a language: the document's language follows, then every subscriber re-renders.
import type { LanguagePreference } from "./core/languages";
import { chooseLanguage, currentLanguage } from "./core/translate";

// A subscriber that throws does not keep the others from re-rendering.
export function applyLanguage(next: LanguagePreference): void {
  const subscribers = chooseLanguage(next);
  if (typeof document !== "undefined") document.documentElement.lang = currentLanguage();
  for (const subscriber of subscribers) {
    try {
      subscriber();
    } catch (error) {
      console.error("Unable to apply the language", error);
    }
  }
}
