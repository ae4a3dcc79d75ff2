// What the session pages need from the libraries, the credential store, the
// security state and the agent share. Start-up hands in the real ones; the
// defaults let the pages run with an empty library outside the application.
import type { Terminal } from "@xterm/xterm";
import { translate } from "../i18n";
import type { ConnectionSettings, ServerLibrary } from "./connection-settings";
import type { ConnectionRequest } from "./connection-request";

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

export interface SessionServices {
  readServers(): ServerLibrary;
  subscribeServers(listener: () => void): () => void;
  subscribeAuthorizations(listener: () => void): () => void;
  // The settings with their authorization's username, method and key path; throws when it is missing.
  resolveAuthorization<T extends ConnectionSettings>(settings: T): T;
  // Which secrets the back end holds for a server's credential, by its connection settings.
  credentialStatus(credentialId: string, settings: ConnectionSettings): Promise<SavedSecretStatus>;
  authorizationStatus(authorizationId: string, identity: AuthorizationIdentity): Promise<SavedSecretStatus>;
  // Stores typed secrets for a saved server; false when the server no longer has these settings.
  rememberServerSecrets(
    serverId: string,
    settings: ConnectionSettings,
    secrets: Pick<ConnectionRequest, "password" | "passphrase" | "sudoPassword">,
    sudoUsesLoginPassword: boolean,
  ): Promise<boolean>;
  isLocked(): boolean;
  lockEpoch(): number;
  onSecurityChange(listener: () => void): () => void;
  wireGuardError(code: string): string;
  codexState(sessionId: string): CodexShareState | undefined;
  codexAccess(sessionId: string, action: "pause"): Promise<void>;
  publishCodexTerminal(sessionId: string, terminal: Terminal): void;
  onCodexChange(listener: () => void): () => void;
  onCodexPrivacyReset(handler: (sessionId: string) => boolean): () => void;
}

const none = (): (() => void) => () => undefined;
const nothingStored = (): Promise<SavedSecretStatus> =>
  Promise.resolve({ password: false, passphrase: false, sudoPassword: false });

export function standaloneServices(): SessionServices {
  return {
    readServers: () => ({ version: 1, folders: [], servers: [] }),
    subscribeServers: none,
    subscribeAuthorizations: none,
    resolveAuthorization: (settings) => {
      if (settings.authorizationId !== undefined) throw "authorization-missing";
      return settings;
    },
    credentialStatus: nothingStored,
    authorizationStatus: nothingStored,
    rememberServerSecrets: () => Promise.resolve(false),
    isLocked: () => false,
    lockEpoch: () => 0,
    onSecurityChange: none,
    wireGuardError: () => translate("sshVpnUnavailable"),
    codexState: () => undefined,
    codexAccess: () => Promise.resolve(),
    publishCodexTerminal: () => undefined,
    onCodexChange: none,
    onCodexPrivacyReset: none,
  };
}

let services: SessionServices = standaloneServices();

export function configureSessionServices(overrides: Partial<SessionServices>): void {
  services = { ...services, ...overrides };
}

export function sessionServices(): SessionServices {
  return services;
}
