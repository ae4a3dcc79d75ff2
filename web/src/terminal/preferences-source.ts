// Where the terminal view reads and watches the terminal preferences. The
// storage layer replaces the default source with its own at start-up.
import { TERMINAL_FONTS, type TerminalFont } from "./fonts";

export interface TerminalPreferences {
  font: TerminalFont;
  fontSize: number;
}

export interface TerminalPreferencesSource {
  read(): TerminalPreferences;
  subscribe(listener: () => void): () => void;
}

export const TERMINAL_STORAGE_KEY = "kestrovan.terminal.v1";
export const TERMINAL_PREFERENCES_CHANGED = "kestrovan:terminal-preferences-changed";

export function defaultTerminalPreferences(): TerminalPreferences {
  return { font: "source-code-pro", fontSize: 14 };
}

export function parseTerminalPreferences(text: string | null): TerminalPreferences {
  if (text === null) return defaultTerminalPreferences();
  const value: unknown = JSON.parse(text);
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw "terminal-preferences";
  const record = value as Record<string, unknown>;
  const keys = Object.keys(record);
  const valid =
    keys.length === 2 &&
    TERMINAL_FONTS.includes(record.font as TerminalFont) &&
    Number.isInteger(record.fontSize) &&
    (record.fontSize as number) >= 8 &&
    (record.fontSize as number) <= 40;
  if (!valid) throw "terminal-preferences";
  return { font: record.font as TerminalFont, fontSize: record.fontSize as number };
}

const storageSource: TerminalPreferencesSource = {
  read: () => parseTerminalPreferences(window.localStorage.getItem(TERMINAL_STORAGE_KEY)),
  subscribe(listener) {
    const onStorage = (event: StorageEvent): void => {
      if (event.key === TERMINAL_STORAGE_KEY || event.key === null) listener();
    };
    window.addEventListener("storage", onStorage);
    window.addEventListener(TERMINAL_PREFERENCES_CHANGED, listener);
    return () => {
      window.removeEventListener("storage", onStorage);
      window.removeEventListener(TERMINAL_PREFERENCES_CHANGED, listener);
    };
  },
};

let source: TerminalPreferencesSource = storageSource;

export function setTerminalPreferencesSource(next: TerminalPreferencesSource): void {
  source = next;
}

export function readTerminalPreferences(): TerminalPreferences {
  return source.read();
}

export function subscribeTerminalPreferences(listener: () => void): () => void {
  return source.subscribe(listener);
}
