// Lookup of translated texts and the current language with its subscribers; the page's
// document follows the language in ../runtime.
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

// "{count, plural, one {# server} other {# servers}}": the form the language's plural rules
// choose for the number, "#" standing for it; "other" when no form of that kind is given.
const PLURAL = /\{([A-Za-z0-9_]+), plural,((?:\s*[a-z]+\s*\{[^{}]*\})+)\s*\}/g;
const PLURAL_FORM = /([a-z]+)\s*\{([^{}]*)\}/g;

export function fillPlurals(language: Language, text: string, values?: PlaceholderValues): string {
  if (!values) return text;
  const rules = new Intl.PluralRules(language);
  return text.replace(PLURAL, (whole, name: string, body: string) => {
    const value = Object.prototype.hasOwnProperty.call(values, name) ? values[name] : undefined;
    if (typeof value !== "number") return whole;
    const forms = new Map([...body.matchAll(PLURAL_FORM)].map((form) => [form[1], form[2] ?? ""]));
    const form = forms.get(rules.select(value)) ?? forms.get("other");
    return form === undefined ? whole : form.replaceAll("#", String(value));
  });
}

export function translateIn(language: Language, key: TranslationKey, values?: PlaceholderValues): string {
  return fillPlaceholders(fillPlurals(language, catalogues[language][key], values), values);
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

// Takes the new preference and hands back the subscribers to tell, in the order they subscribed.
export function chooseLanguage(next: LanguagePreference): Array<() => void> {
  preference = next;
  current = resolveLanguage(next, browserLanguages());
  return [...subscribers];
}
