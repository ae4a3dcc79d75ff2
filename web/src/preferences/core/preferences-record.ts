// The preferences record: the interface settings that travel in files and backups.
import { isLanguagePreference, type LanguagePreference } from "../../i18n/core/languages";
import { validateLayout, type LayoutRecord } from "../../layout/core/layout-record";
import type { TerminalPreferences } from "../../library/core/records";
import { isPlainObject, onlyKeys } from "../../library/core/text-rules";
import { validateTerminalPreferences } from "../../library/core/validation";
import { REJECTIONS, refuse } from "../../platform/commands";

export interface PreferencesRecord {
  language: LanguagePreference;
  terminal: TerminalPreferences;
  layout: LayoutRecord;
}

export function validatePreferences(value: unknown): PreferencesRecord {
  if (!isPlainObject(value) || !onlyKeys(value, ["language", "terminal", "layout"])) refuse(REJECTIONS.invalidBackup);
  if (!isLanguagePreference(value.language)) refuse(REJECTIONS.invalidBackup);
  const terminal = validateTerminalPreferences(value.terminal);
  const layout = validateLayout(value.layout);
  return { language: value.language, terminal, layout };
}
