// Where the terminal view reads and watches the terminal preferences: the
// preferences store, unless a test puts its own source in its place.
import type { TerminalPreferences } from "../library";
import { readTerminalPreferences, subscribeTerminalPreferences } from "../storage";

export interface TerminalPreferencesSource {
  read(): TerminalPreferences;
  subscribe(listener: () => void): () => void;
}

let source: TerminalPreferencesSource = { read: readTerminalPreferences, subscribe: subscribeTerminalPreferences };

export function setTerminalPreferencesSource(next: TerminalPreferencesSource): void {
  source = next;
}

export function preferencesSource(): TerminalPreferencesSource {
  return source;
}
