// What the session pages need from the libraries, the credential store, the
// security state and the agent share. The defaults read the stored libraries
// and the security state; the credential store and the agent share are handed
// in by their regions when they join the page.
import type { CodexTerminal } from "../terminal/view";
import { translate } from "../i18n";
import { parseServerLibrary, type ConnectionSettings, type ServerLibrary } from "../library";
import { isLocked, lockEpoch, onSecurityChange } from "../security";
import { AUTHORIZATIONS_CHANGED, readStorageKey, SERVERS_CHANGED, storageKeys, subscribeStorageKey } from "../storage";
import type { FlowServices } from "./core/session-flow";
import { authorizationStatus, resolveAuthorization } from "../authorizations/authorization-store";
import { credentialStatus } from "../servers/credentials";
import { rememberServerSecrets } from "../servers/server-store";

export interface SavedSecretStatus {
  password: boolean;
  passphrase: boolean;
  sudoPassword: boolean;
}

export type AuthorizationIdentity = Pick<ConnectionSettings, "username" | "authentication" | "keyPath">;

export interface CodexShareState {
  mode: "control" | "view";
  paused: boolean;
  private: boolean;
  privacyEpoch: number;
}

// Besides what the session's steps use (FlowServices):
export interface SessionServices extends FlowServices {
  readServers(): ServerLibrary;
  subscribeServers(listener: () => void): () => void;
  subscribeAuthorizations(listener: () => void): () => void;
  // The settings with their authorization's username, method and key path; throws when it is missing.
  resolveAuthorization<T extends ConnectionSettings>(settings: T): T;
  // Which secrets the back end holds for a server's credential, by its connection settings.
  credentialStatus(credentialId: string, settings: ConnectionSettings): Promise<SavedSecretStatus>;
  authorizationStatus(authorizationId: string, identity: AuthorizationIdentity): Promise<SavedSecretStatus>;
  isLocked(): boolean;
  lockEpoch(): number;
  onSecurityChange(listener: () => void): () => void;
  codexState(sessionId: string): CodexShareState | undefined;
  codexAccess(sessionId: string, action: "pause"): Promise<void>;
  publishCodexTerminal(sessionId: string, terminal: CodexTerminal): void;
  onCodexChange(listener: () => void): () => void;
  onCodexPrivacyReset(handler: (sessionId: string) => boolean): () => void;
}

// The library stores answer for the libraries and the credentials kept in the vault.
function defaultServices(): SessionServices {
  return {
    readServers: () => parseServerLibrary(readStorageKey(storageKeys.servers)),
    subscribeServers: (listener) => subscribeStorageKey(storageKeys.servers, SERVERS_CHANGED, listener),
    subscribeAuthorizations: (listener) =>
      subscribeStorageKey(storageKeys.authorizations, AUTHORIZATIONS_CHANGED, listener),
    resolveAuthorization: (settings) => resolveAuthorization(settings),
    credentialStatus,
    authorizationStatus: (authorizationId, identity) => authorizationStatus(authorizationId, identity),
    rememberServerSecrets,
    isLocked,
    lockEpoch,
    onSecurityChange(listener) {
      let active = true;
      onSecurityChange(() => {
        if (active) listener();
      });
      return () => {
        active = false;
      };
    },
    wireGuardError: () => translate("sshVpnUnavailable"),
    codexState: () => undefined,
    codexAccess: () => Promise.resolve(),
    publishCodexTerminal: () => undefined,
    onCodexChange: () => () => undefined,
    onCodexPrivacyReset: () => () => undefined,
  };
}

let services: SessionServices = defaultServices();

export function configureSessionServices(overrides: Partial<SessionServices>): void {
  services = { ...services, ...overrides };
}

export function sessionServices(): SessionServices {
  return services;
}
