// What the other regions of the page use of the translations.
export type { TranslationKey } from "./core/catalogue";
export {
  browserLanguages,
  isLanguage,
  isLanguagePreference,
  LANGUAGES,
  resolveLanguage,
  type Language,
  type LanguagePreference,
} from "./core/languages";
export {
  currentLanguage,
  currentLanguagePreference,
  onLanguageChange,
  systemLanguageName,
  translate,
  translateIn,
  type PlaceholderValues,
} from "./core/translate";
export { initializeLanguage, LANGUAGE_STORAGE_KEY, setLanguagePreference } from "./language-setting";
