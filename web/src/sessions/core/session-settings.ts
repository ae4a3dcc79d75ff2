// The connection a session page opens, as its steps read it: the tab's settings merged
// with their authorization, and what the vault holds for them.
import type { ConnectionSettings } from "../../library/core/records";
import type { SavedStatus, SessionFacts } from "./session-machine";

export interface SessionSettings {
  base(): ConnectionSettings;
  keyPath(): string;
  // The settings as the next attempt uses them.
  details(): ConnectionSettings;
  elevating(): boolean;
  facts(): SessionFacts;
  // Takes the authorization's login in; false when it is missing or unusable.
  mergeAuthorization(): boolean;
  readSavedStatus(credentialId: string | undefined): Promise<SavedStatus>;
  rememberSudoChoice(useLoginPassword: boolean): void;
  matches(settings: ConnectionSettings): boolean;
}
