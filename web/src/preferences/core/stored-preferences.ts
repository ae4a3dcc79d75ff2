// The preferences as a store holds them; a missing layout is the default one.
import { defaultLayout } from "../../layout/core/layout-record";
import { parseTerminalPreferences } from "../../library/core/validation";
import type { KeyValueStore } from "../../storage/core/key-value";
import { storageKeys } from "../../storage/core/storage-keys";
import { validatePreferences, type PreferencesRecord } from "./preferences-record";

export function storedPreferences(store: KeyValueStore): PreferencesRecord {
  const layoutText = store.getItem(storageKeys.layout);
  return validatePreferences({
    language: store.getItem(storageKeys.language) ?? "system",
    terminal: parseTerminalPreferences(store.getItem(storageKeys.terminal)),
    layout: layoutText === null ? defaultLayout() : (JSON.parse(layoutText) as unknown),
  });
}
