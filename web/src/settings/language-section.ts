// The Language section: the interface language for all windows.
import {
  currentLanguagePreference,
  isLanguagePreference,
  LANGUAGES,
  onLanguageChange,
  setLanguagePreference,
  systemLanguageName,
  translate,
  translateIn,
  type TranslationKey,
} from "../i18n";
import { errorText } from "../support/core/error-text";
import { enhanceSelects } from "../widgets/custom-select";
import { makeElement } from "../widgets/elements";
import { REJECTIONS } from "../platform/commands";

export function initializeLanguageSettings(section: HTMLElement): () => void {
  const heading = makeElement("h2");
  const row = makeElement("div", "settings-row");
  const label = makeElement("label");
  const select = makeElement("select");
  select.id = "language-preference";
  label.htmlFor = select.id;
  const system = makeElement("option");
  system.value = "system";
  select.append(system);
  for (const language of LANGUAGES) {
    const option = makeElement("option", "", translateIn(language, "languageName"));
    option.value = language;
    option.lang = language;
    select.append(option);
  }
  row.append(label, select);
  const hint = makeElement("p", "settings-hint");
  const error = makeElement("p", "settings-error");
  error.id = "settings-error";
  error.setAttribute("role", "alert");
  error.hidden = true;
  section.append(heading, row, hint, error);
  let errorKey: TranslationKey | undefined;

  const render = (): void => {
    heading.textContent = translate("generalSettings");
    label.textContent = translate("language");
    system.textContent = translate("systemLanguage", { language: systemLanguageName() });
    hint.textContent = translate("languageHint");
    select.value = currentLanguagePreference();
    error.hidden = true;
    if (errorKey) {
      error.textContent = translate(errorKey);
      error.hidden = false;
      errorKey = undefined;
    }
    enhanceSelects(section);
  };

  select.addEventListener("change", () => {
    const chosen = select.value;
    if (!isLanguagePreference(chosen)) return;
    setLanguagePreference(chosen).then(render, (failure: unknown) => {
      errorKey = errorText(failure) === REJECTIONS.preference ? "preferenceError" : "menuError";
      render();
    });
  });
  const unsubscribe = onLanguageChange(render);
  render();
  return unsubscribe;
}
