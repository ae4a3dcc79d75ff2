import { describe, expect, it } from "vitest";
import { catalogues } from "../../src/i18n/core/catalogue";
import { LANGUAGES } from "../../src/i18n/core/languages";

// A placeholder's name, whether it is filled in as it is ("{count}") or picks a plural form
// ("{count, plural, one {# item} other {# items}}").
const placeholders = (text: string): string[] => [...new Set(text.match(/\{[A-Za-z0-9_]+(?=\}|, plural,)/g) ?? [])].sort();
const englishKeys = Object.keys(catalogues.en).sort();

describe("translation catalogue", () => {
  it("holds the same 589 keys in every language", () => {
    expect(englishKeys).toHaveLength(589);
    for (const language of LANGUAGES) expect(Object.keys(catalogues[language]).sort(), language).toEqual(englishKeys);
  });

  it("gives every plural choice an \"other\" form", () => {
    for (const language of LANGUAGES) {
      for (const [key, text] of Object.entries(catalogues[language])) {
        for (const choice of text.matchAll(/\{[A-Za-z0-9_]+, plural,((?:\s*[a-z]+\s*\{[^{}]*\})+)\s*\}/g)) {
          expect(choice[1], `${language}.${key}`).toMatch(/\bother\s*\{/);
        }
      }
    }
  });

  it("keeps each key's placeholders in every language", () => {
    for (const key of englishKeys as Array<keyof typeof catalogues.en>) {
      const expected = placeholders(catalogues.en[key]);
      for (const language of LANGUAGES) {
        expect(placeholders(catalogues[language][key]), `${language}.${key}`).toEqual(expected);
      }
    }
  });

  it("names the Linux desktop's facilities, never those of macOS", () => {
    for (const language of LANGUAGES) {
      for (const [key, text] of Object.entries(catalogues[language])) {
        expect(text, `${language}.${key}`).not.toMatch(/macOS|\bMac\b|Keychain|Finder|Schlüsselbund-Zugriffsgruppe|Llavero|Porta-chaves/);
      }
    }
    expect(catalogues.en.vaultDeviceUnavailableHint).toMatch(/desktop keyring.*desktop session/);
  });

  it("has plain one-line texts and no untranslated blanks", () => {
    for (const language of LANGUAGES) {
      for (const [key, text] of Object.entries(catalogues[language])) {
        expect(text.trim(), `${language}.${key}`).not.toBe("");
        expect(text, `${language}.${key}`).not.toMatch(/[\n\r<>]/);
      }
    }
  });

  it.each([
    ["languageName", ["English", "Deutsch", "Русский", "Українська", "Español", "Português"]],
    ["noConnection", ["Not connected", "Nicht verbunden", "Нет соединения", "Не підключено", "Sin conexión", "Sem ligação"]],
    [
      "deleteServerPrompt",
      [
        "Delete “{name}”? This cannot be undone.",
        "„{name}“ löschen? Dies kann nicht rückgängig gemacht werden.",
        "Удалить «{name}»? Это действие нельзя отменить.",
        "Видалити «{name}»? Цю дію неможливо скасувати.",
        "¿Eliminar «{name}»? No se puede deshacer.",
        "Eliminar «{name}»? Não pode ser desfeito.",
      ],
    ],
  ] as const)("%s reads as each language's own", (key, texts) => {
    LANGUAGES.forEach((language, index) => expect(catalogues[language][key]).toBe(texts[index]));
  });

  it("keeps the straight quotes of the agent prompt and the file formats", () => {
    for (const language of LANGUAGES) {
      expect(catalogues[language].codexPrompt).toContain('"{title}", share_id={id}');
      expect(catalogues[language].invalidCommandFile).toContain('"kestrovan.commands"');
      expect(catalogues[language].invalidServerFile).toContain('"kestrovan.servers"');
    }
  });
});
