// The six languages of the page, in the order the settings page lists them.
export const LANGUAGES = ["en", "de", "ru", "uk", "es", "pt"] as const;

export type Language = (typeof LANGUAGES)[number];
export type LanguagePreference = "system" | Language;

export function isLanguage(value: unknown): value is Language {
  return typeof value === "string" && (LANGUAGES as readonly string[]).includes(value);
}

export function isLanguagePreference(value: unknown): value is LanguagePreference {
  return value === "system" || isLanguage(value);
}

// "system" takes the first browser language whose primary subtag we speak;
// pt-BR and pt-PT both give "pt".
export function resolveLanguage(preference: LanguagePreference, preferred: readonly string[]): Language {
  if (preference !== "system") return preference;
  for (const tag of preferred) {
    const primary = tag.toLowerCase().split(/[-_]/, 1)[0];
    if (isLanguage(primary)) return primary;
  }
  return "en";
}

// The host's navigator when there is one, read without the DOM's types.
interface LanguageHost {
  readonly navigator?: { readonly languages?: readonly string[]; readonly language?: string };
}

export function browserLanguages(): readonly string[] {
  const navigator = (globalThis as LanguageHost).navigator;
  if (navigator === undefined) return [];
  if (navigator.languages && navigator.languages.length > 0) return navigator.languages;
  return navigator.language ? [navigator.language] : [];
}
