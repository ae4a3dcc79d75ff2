// The Terminal font section: the font and size every terminal of every window
// uses, a preview in the chosen font and the fonts' licences.
import { onLanguageChange, translate, type TranslationKey } from "../i18n";
import { DEFAULT_TERMINAL_PREFERENCES, TERMINAL_FONTS, type TerminalFont, type TerminalPreferences } from "../library";
import { loadModule } from "../support/module-loader";
import { readTerminalPreferences, saveTerminalPreferences, subscribeTerminalPreferences } from "../storage";
import { detach } from "../support/detach";
import { FONT_DISPLAY_NAMES, loadTerminalFont, terminalFontFamily } from "../terminal/fonts";
import { enhanceSelects } from "../widgets/custom-select";
import { makeElement } from "../widgets/elements";
import { SECTION_VISIBILITY } from "./section-types";

export const MIN_FONT_SIZE = 8;
export const MAX_FONT_SIZE = 40;

// A whole number from 8 to 40 as typed, or undefined.
export function parseFontSize(text: string): number | undefined {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return undefined;
  const size = Number(trimmed);
  return size >= MIN_FONT_SIZE && size <= MAX_FONT_SIZE ? size : undefined;
}

const SAMPLE_LINES = [
  "user@server:~$ ls -la",
  "drwxr-xr-x  4 user staff  128 Jan  8 09:41 projects",
  "0O  1lI  !=  =>  {}  []  ()",
];

export function initializeTerminalSettings(section: HTMLElement): () => void {
  const heading = makeElement("h2");
  heading.id = "settings-terminal-title";
  const fontRow = makeElement("div", "settings-row");
  const fontLabel = makeElement("label");
  const fontSelect = makeElement("select");
  fontSelect.id = "terminal-font";
  fontLabel.htmlFor = fontSelect.id;
  const fontHint = makeElement("p", "settings-hint");
  fontHint.id = "terminal-font-hint";
  fontSelect.setAttribute("aria-describedby", fontHint.id);
  const options = new Map<TerminalFont, HTMLOptionElement>();
  for (const font of TERMINAL_FONTS) {
    const option = makeElement("option", "", font === "system" ? "" : FONT_DISPLAY_NAMES[font]);
    option.value = font;
    options.set(font, option);
    fontSelect.append(option);
  }
  fontRow.append(fontLabel, fontSelect);
  const sizeRow = makeElement("div", "settings-row terminal-size-row");
  const sizeLabel = makeElement("label");
  const sizeInput = makeElement("input");
  sizeInput.type = "number";
  sizeInput.id = "terminal-font-size";
  sizeInput.min = String(MIN_FONT_SIZE);
  sizeInput.max = String(MAX_FONT_SIZE);
  sizeInput.step = "1";
  sizeInput.required = true;
  sizeLabel.htmlFor = sizeInput.id;
  sizeRow.append(sizeLabel, sizeInput);
  const appearanceHint = makeElement("p", "settings-hint");
  const error = makeElement("p", "settings-error");
  error.id = "terminal-font-error";
  error.setAttribute("role", "alert");
  error.hidden = true;
  const preview = makeElement("div", "terminal-font-preview");
  const previewLabel = makeElement("span", "terminal-font-preview-caption");
  previewLabel.id = "terminal-preview-label";
  preview.setAttribute("aria-labelledby", previewLabel.id);
  const sample = makeElement("pre", "terminal-font-sample");
  const promptLine = makeElement("span", "", SAMPLE_LINES[0]);
  const boldLine = makeElement("b", "", SAMPLE_LINES[1]);
  const italicLine = makeElement("i", "", SAMPLE_LINES[2]);
  const textLine = makeElement("span");
  sample.append(promptLine, "\n", boldLine, "\n", italicLine, "\n", textLine);
  preview.append(previewLabel, sample);
  const licenses = makeElement("details", "terminal-font-licenses");
  const licensesSummary = makeElement("summary");
  const licensesBody = makeElement("div");
  licenses.append(licensesSummary, licensesBody);
  section.append(heading, fontRow, fontHint, sizeRow, appearanceHint, error, preview, licenses);

  let shown = !section.hidden;
  let saving = false;
  let previewToken = 0;
  let licensesLoaded = false;
  let licensesLoading = false;
  let errorKey: TranslationKey | undefined;

  const showError = (key: TranslationKey | undefined): void => {
    errorKey = key;
    error.textContent = key ? translate(key) : "";
    error.hidden = key === undefined;
  };

  const read = (): TerminalPreferences | undefined => {
    try {
      return readTerminalPreferences();
    } catch {
      return undefined;
    }
  };

  async function updatePreview(preferences: TerminalPreferences): Promise<void> {
    const token = ++previewToken;
    try {
      await loadTerminalFont(preferences.font);
      if (token !== previewToken || !shown) return;
      sample.style.fontFamily = terminalFontFamily(preferences.font);
      sample.style.fontSize = `${preferences.fontSize}px`;
    } catch {
      if (token === previewToken && shown) showError("terminalAppearanceError");
    }
  }

  function render(): void {
    heading.textContent = translate("terminalSettings");
    fontLabel.textContent = translate("terminalFont");
    options.get("system")!.textContent = translate("terminalSystemFont");
    sizeLabel.textContent = translate("terminalFontSize");
    appearanceHint.textContent = translate("terminalAppearanceHint");
    previewLabel.textContent = translate("terminalPreview");
    textLine.textContent = translate("terminalPreviewText");
    licensesSummary.textContent = translate("fontLicenses");
    const stored = read();
    const preferences = stored ?? { ...DEFAULT_TERMINAL_PREFERENCES };
    fontSelect.value = preferences.font;
    sizeInput.value = String(preferences.fontSize);
    fontSelect.disabled = sizeInput.disabled = saving || stored === undefined;
    fontHint.textContent = translate(preferences.font === "system" ? "terminalSystemFontHint" : "terminalBundledFontHint");
    if (stored === undefined) showError("terminalPreferencesError");
    else showError(errorKey === "terminalPreferencesError" ? undefined : errorKey);
    enhanceSelects(section);
    if (shown && stored) detach(updatePreview(stored), "Unable to update the font preview");
  }

  async function save(changes: Partial<TerminalPreferences>): Promise<void> {
    if (saving) return;
    saving = true;
    showError(undefined);
    render();
    try {
      if (changes.font !== undefined) await loadTerminalFont(changes.font);
      await saveTerminalPreferences(changes);
    } catch {
      showError("terminalPreferencesSaveError");
    } finally {
      saving = false;
      render();
    }
  }

  fontSelect.addEventListener("change", () => {
    const font = fontSelect.value as TerminalFont;
    if ((TERMINAL_FONTS as readonly string[]).includes(font)) detach(save({ font }), "Unable to save the terminal font");
  });
  sizeInput.addEventListener("change", () => {
    const size = parseFontSize(sizeInput.value);
    if (size === undefined) {
      showError("terminalFontSizeError");
      render();
      return;
    }
    detach(save({ fontSize: size }), "Unable to save the terminal font");
  });
  sizeInput.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      sizeInput.blur();
    }
  });
  licenses.addEventListener("toggle", () => {
    if (!licenses.open || licensesLoaded || licensesLoading) return;
    licensesLoading = true;
    loadModule("font-licenses").then(
      (module) => {
        licensesBody.replaceChildren();
        for (const entry of module.fontLicenses) {
          licensesBody.append(makeElement("h3", "", entry.name), makeElement("pre", "", entry.text));
        }
        licensesLoaded = true;
        licensesLoading = false;
      },
      () => {
        licensesLoading = false;
        licensesBody.replaceChildren(makeElement("p", "settings-error", translate("fontLicenseError")));
      },
    );
  });
  section.addEventListener(SECTION_VISIBILITY, (event) => {
    shown = (event as CustomEvent<boolean>).detail;
    if (shown) render();
    else previewToken += 1;
  });
  const unsubscribePreferences = subscribeTerminalPreferences(render);
  const unsubscribeLanguage = onLanguageChange(render);
  render();
  return () => {
    unsubscribePreferences();
    unsubscribeLanguage();
  };
}
