// The preferences file "kestrovan.preferences": its text, and the writes that apply it.
import { isPlainObject, onlyKeys } from "../../library/core/text-rules";
import type { StorageWrite } from "../../storage/core/key-writes";
import { storageKeys } from "../../storage/core/storage-keys";
import { readDocumentText } from "./document-text";
import { validatePreferences, type PreferencesRecord } from "./preferences-record";
import { REJECTIONS, refuse } from "../../platform/commands";

export const PREFERENCES_FORMAT = "kestrovan.preferences";

export function serializePreferencesFile(record: PreferencesRecord): string {
  const valid = validatePreferences(record);
  const file = {
    format: PREFERENCES_FORMAT,
    version: 1,
    preferences: {
      language: valid.language,
      terminal: { font: valid.terminal.font, fontSize: valid.terminal.fontSize },
      layout: valid.layout,
    },
  };
  return `${JSON.stringify(file, null, 2)}\n`;
}

export function parsePreferencesFile(text: string): PreferencesRecord {
  const file = readDocumentText(text);
  if (!isPlainObject(file) || !onlyKeys(file, ["format", "version", "preferences"])) refuse(REJECTIONS.invalidBackup);
  if (file.format !== PREFERENCES_FORMAT || file.version !== 1) refuse(REJECTIONS.invalidBackup);
  return validatePreferences(file.preferences);
}

// Importing preferences always replaces; the three keys change together or not at all.
export function preferencesWrites(record: PreferencesRecord): StorageWrite[] {
  const valid = validatePreferences(record);
  return [
    [storageKeys.language, valid.language],
    [storageKeys.terminal, JSON.stringify({ font: valid.terminal.font, fontSize: valid.terminal.fontSize })],
    [storageKeys.layout, JSON.stringify(valid.layout)],
  ];
}
