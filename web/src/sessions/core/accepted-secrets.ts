// Secrets typed for a saved server are kept only once the server has taken them: a typo
// must not replace a good one. This answers the session's messages until the attempt
// ends: on "connected" the secrets are stored; any other end drops them.
import type { ConnectionSettings } from "../../library/core/records";
import type { ConnectionRequest } from "./connection-request";
import type { SessionEvent } from "./session-events";

type TypedSecrets = { password: string; passphrase: string; sudoPassword: string };

export interface AcceptedSecretsHost {
  // Stores the secrets; false when the server no longer has these settings.
  store(serverId: string, settings: ConnectionSettings, secrets: TypedSecrets, sudoUsesLoginPassword: boolean): Promise<boolean>;
  // The attempt the secrets were typed for is still the page's.
  current(): boolean;
  stored(serverId: string, login: boolean, sudoUsesLoginPassword: boolean): void;
  failed(): void;
  detach(task: Promise<unknown>, failure: string): void;
}

export function rememberOnceAccepted(
  host: AcceptedSecretsHost,
  serverId: string,
  details: ConnectionSettings,
  request: ConnectionRequest,
): (message: SessionEvent) => void {
  let typed: TypedSecrets | undefined = {
    password: request.password,
    passphrase: request.passphrase,
    sudoPassword: request.sudoPassword,
  };
  const sudoUsesLoginPassword = request.sudoUseLoginPassword;
  const drop = (): void => {
    if (typed) typed.password = typed.passphrase = typed.sudoPassword = "";
    typed = undefined;
  };
  const remember = async (secrets: TypedSecrets): Promise<void> => {
    try {
      const stored = await host.store(serverId, details, secrets, sudoUsesLoginPassword);
      if (!stored || !host.current()) return;
      host.stored(serverId, secrets.password !== "" || secrets.passphrase !== "", sudoUsesLoginPassword);
    } catch {
      if (host.current()) host.failed();
    } finally {
      secrets.password = secrets.passphrase = secrets.sudoPassword = "";
    }
  };
  return (message) => {
    if (!host.current() || message.type === "error" || message.type === "closed") drop();
    if (message.type !== "connected" || !typed) return;
    const secrets = typed;
    typed = undefined;
    host.detach(remember(secrets), "Unable to remember the server's secrets");
  };
}
