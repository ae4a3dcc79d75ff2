// The preferences record: the interface settings that travel in files and backups.
import { isLanguagePreference, type LanguagePreference } from "../i18n";
import { defaultLayout, validateLayout, type LayoutRecord } from "../layout/layout-record";
import type { TerminalPreferences } from "../library/records";
import { isPlainObject, onlyKeys } from "../library/text-rules";
import { validateTerminalPreferences } from "../library/validation";
import { readTerminalPreferences } from "../storage/terminal-preferences";
import { readStorageKey } from "../storage/transaction";
import { storageKeys } from "../storage/storage-keys";

export interface PreferencesRecord {
  language: LanguagePreference;
  terminal: TerminalPreferences;
  layout: LayoutRecord;
}

export function validatePreferences(value: unknown): PreferencesRecord {
  if (!isPlainObject(value) || !onlyKeys(value, ["language", "terminal", "layout"])) throw "invalid-backup";
  if (!isLanguagePreference(value.language)) throw "invalid-backup";
  const terminal = validateTerminalPreferences(value.terminal);
  const layout = validateLayout(value.layout);
  return { language: value.language, terminal, layout };
}

export function readPreferences(): PreferencesRecord {
  const layoutText = readStorageKey(storageKeys.layout);
  return validatePreferences({
    language: readStorageKey(storageKeys.language) ?? "system",
    terminal: readTerminalPreferences(),
    layout: layoutText === null ? defaultLayout() : JSON.parse(layoutText),
  });
}
