// The preferences as this window has them stored.
import { defaultLayout } from "../layout/core/layout-record";
import { storageKeys } from "../storage/core/storage-keys";
import { readTerminalPreferences } from "../storage/terminal-preferences";
import { readStorageKey } from "../storage/transaction";
import { validatePreferences, type PreferencesRecord } from "./core/preferences-record";

export function readPreferences(): PreferencesRecord {
  const layoutText = readStorageKey(storageKeys.layout);
  return validatePreferences({
    language: readStorageKey(storageKeys.language) ?? "system",
    terminal: readTerminalPreferences(),
    layout: layoutText === null ? defaultLayout() : (JSON.parse(layoutText) as unknown),
  });
}
