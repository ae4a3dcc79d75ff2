// Lookup of translated texts and the current language with its subscribers.
import { catalogues, type TranslationKey } from "./catalogue";
import {
  browserLanguages,
  resolveLanguage,
  type Language,
  type LanguagePreference,
} from "./languages";

export type PlaceholderValues = Readonly<Record<string, string | number | boolean | null | undefined>>;

let preference: LanguagePreference = "system";
let current: Language = resolveLanguage("system", browserLanguages());
const subscribers = new Set<() => void>();

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

export function fillPlaceholders(text: string, values?: PlaceholderValues): string {
  if (!values) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = Object.prototype.hasOwnProperty.call(values, name) ? values[name] : undefined;
    return value === undefined || value === null ? whole : String(value);
  });
}

export function translateIn(language: Language, key: TranslationKey, values?: PlaceholderValues): string {
  return fillPlaceholders(catalogues[language][key], values);
}

export function translate(key: TranslationKey, values?: PlaceholderValues): string {
  return translateIn(current, key, values);
}

export function currentLanguage(): Language {
  return current;
}

export function currentLanguagePreference(): LanguagePreference {
  return preference;
}

export function systemLanguageName(): string {
  return translateIn(resolveLanguage("system", browserLanguages()), "languageName");
}

// Subscribers run in the order they subscribed; one that throws does not keep
// the others from re-rendering.
export function onLanguageChange(subscriber: () => void): () => void {
  subscribers.add(subscriber);
  return () => {
    subscribers.delete(subscriber);
  };
}

export function applyLanguage(next: LanguagePreference): void {
  preference = next;
  current = resolveLanguage(next, browserLanguages());
  if (typeof document !== "undefined") document.documentElement.lang = current;
  for (const subscriber of [...subscribers]) {
    try {
      subscriber();
    } catch (error) {
      console.error("Unable to apply the language", error);
    }
  }
}
