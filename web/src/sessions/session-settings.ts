// The connection a session page opens: the tab's settings merged with their
// authorization, the tab's own directory, and what the vault holds for them.
import { sameConnection, type ConnectionSettings } from "../library";
import type { TabRecord } from "../tabs/core/tab-record";
import type { SessionSettings } from "./core/session-settings";
import type { SavedSecretStatus, SessionServices } from "./session-services";

export type { SessionSettings };

export function createSessionSettings(
  tab: TabRecord,
  server: ConnectionSettings,
  services: () => SessionServices,
): SessionSettings {
  let base: ConnectionSettings = { ...server };
  let keyPath = base.keyPath;
  let useLoginPasswordForSudo = base.sudoUseLoginPassword === true;

  function details(): ConnectionSettings {
    const result: ConnectionSettings = { ...base, keyPath };
    result.name = tab.title && tab.title.length <= 120 ? tab.title : base.name;
    if (tab.directory !== undefined) {
      result.workingDirectory = tab.directory;
      delete result.startupCommand;
      result.elevateToRoot = false;
    }
    return result;
  }

  function elevating(): boolean {
    return details().elevateToRoot === true;
  }

  return {
    base: () => base,
    keyPath: () => keyPath,
    details,
    elevating,
    facts: () => ({
      authentication: base.authentication,
      elevate: elevating(),
      sudoUsesLoginPassword: useLoginPasswordForSudo,
      wireGuard: base.wireguardProfileId !== undefined,
      reconnecting: tab.recovery?.reconnecting === true,
    }),
    mergeAuthorization() {
      try {
        const merged = services().resolveAuthorization({ ...server });
        base = { ...base, username: merged.username, authentication: merged.authentication, keyPath: merged.keyPath };
        if (tab.connection === undefined) {
          if (merged.sudoUseLoginPassword === undefined) delete base.sudoUseLoginPassword;
          else base.sudoUseLoginPassword = merged.sudoUseLoginPassword;
        }
        keyPath = merged.keyPath;
      } catch {
        return false;
      }
      if (base.authentication !== "key") return true;
      return base.authorizationId !== undefined && keyPath.startsWith("vault-key:");
    },
    async readSavedStatus(credentialId) {
      const svc = services();
      const current = details();
      const none: SavedSecretStatus = { password: false, passphrase: false, sudoPassword: false };
      const endpoint = credentialId !== undefined ? await svc.credentialStatus(credentialId, current) : none;
      const identity = { username: current.username, authentication: current.authentication, keyPath };
      const authorizationId = current.authorizationId;
      const login = authorizationId !== undefined ? await svc.authorizationStatus(authorizationId, identity) : endpoint;
      return {
        password: login.password,
        passphrase: login.passphrase,
        sudoPassword: endpoint.sudoPassword,
        endpoint: endpoint.password || endpoint.passphrase || (elevating() && endpoint.sudoPassword),
      };
    },
    rememberSudoChoice(useLoginPassword) {
      useLoginPasswordForSudo = useLoginPassword;
    },
    matches(settings) {
      const own = details();
      if (tab.directory === undefined) return sameConnection(own, settings);
      const strip = (value: ConnectionSettings): ConnectionSettings => {
        const copy = { ...value, elevateToRoot: false };
        delete copy.workingDirectory;
        delete copy.startupCommand;
        return copy;
      };
      return sameConnection(strip(own), strip(settings));
    },
  };
}
