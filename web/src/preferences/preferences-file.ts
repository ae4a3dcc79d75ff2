// Applying the preferences file "kestrovan.preferences" to this window's storage.
import { LAYOUT_IMPORTED, dispatchWindowEvent } from "../support/events";
import { withAllStorageLocks } from "../storage/locks";
import { writeStorageKeys } from "../storage/transaction";
import { preferencesWrites } from "./core/preferences-file";
import type { PreferencesRecord } from "./core/preferences-record";

export { PREFERENCES_FORMAT, parsePreferencesFile, serializePreferencesFile } from "./core/preferences-file";

export async function applyPreferences(record: PreferencesRecord): Promise<void> {
  const writes = preferencesWrites(record);
  await withAllStorageLocks(() => writeStorageKeys(writes));
  dispatchWindowEvent(LAYOUT_IMPORTED);
}
