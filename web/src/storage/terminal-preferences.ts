// The terminal preferences store.
import { parseTerminalPreferences, validateTerminalPreferences } from "../library/core/validation";
import type { TerminalPreferences } from "../library/core/records";
import { storageKeys } from "./core/storage-keys";
import { TERMINAL_PREFERENCES_CHANGED } from "./core/store-events";
import { readStorageKey, subscribeStorageKey, updateStorageKey } from "./transaction";
import { REJECTIONS, refuse } from "../platform/commands";

export function readTerminalPreferences(): TerminalPreferences {
  return parseTerminalPreferences(readStorageKey(storageKeys.terminal));
}

export async function saveTerminalPreferences(changes: Partial<TerminalPreferences>): Promise<TerminalPreferences> {
  let saved: TerminalPreferences | undefined;
  await updateStorageKey(
    storageKeys.terminal,
    (current) => {
      let stored: TerminalPreferences;
      try {
        stored = parseTerminalPreferences(current);
      } catch {
        // A broken record stays until an import or a restore replaces it.
        refuse(REJECTIONS.terminalPreferences);
      }
      const next = validateTerminalPreferences({ ...stored, ...changes });
      saved = { font: next.font, fontSize: next.fontSize };
      return JSON.stringify(saved);
    },
    TERMINAL_PREFERENCES_CHANGED,
  );
  return saved as TerminalPreferences;
}

export function subscribeTerminalPreferences(callback: () => void): () => void {
  return subscribeStorageKey(storageKeys.terminal, TERMINAL_PREFERENCES_CHANGED, callback);
}
