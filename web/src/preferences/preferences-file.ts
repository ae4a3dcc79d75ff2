// The preferences file "kestrovan.preferences": export, import and applying it.
import { LAYOUT_IMPORTED, dispatchWindowEvent } from "../support/events";
import { isPlainObject, onlyKeys } from "../library/core/text-rules";
import { withAllStorageLocks } from "../storage/locks";
import { storageKeys } from "../storage/core/storage-keys";
import { writeStorageKeys } from "../storage/transaction";
import { readDocumentText } from "./core/document-text";
import { validatePreferences, type PreferencesRecord } from "./core/preferences-record";
import { REJECTIONS, refuse } from "../platform/commands";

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
export async function applyPreferences(record: PreferencesRecord): Promise<void> {
  const valid = validatePreferences(record);
  await withAllStorageLocks(() =>
    writeStorageKeys([
      [storageKeys.language, valid.language],
      [storageKeys.terminal, JSON.stringify({ font: valid.terminal.font, fontSize: valid.terminal.fontSize })],
      [storageKeys.layout, JSON.stringify(valid.layout)],
    ]),
  );
  dispatchWindowEvent(LAYOUT_IMPORTED);
}
