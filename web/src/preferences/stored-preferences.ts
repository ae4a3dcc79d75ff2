// The preferences as this window has them stored.
import { localStore } from "../storage/local-store";
import type { PreferencesRecord } from "./core/preferences-record";
import { storedPreferences } from "./core/stored-preferences";

export function readPreferences(): PreferencesRecord {
  return storedPreferences(localStore);
}
