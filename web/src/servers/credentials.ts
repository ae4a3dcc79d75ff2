// The vault side of the server library: a server's secrets are kept by the back
// end under the server's id, bound to the connection they were stored for.
import { invoke, isInsideShell } from "../platform";
import type { ConnectionSettings, CredentialIdentity, SecretStatus, Secrets, ServerRecord } from "../library";
import { REJECTIONS, refuse } from "../platform/commands";

export type { CredentialIdentity, SecretStatus, Secrets };

type CredentialSource = Pick<ServerRecord, "host" | "port" | "username" | "authentication" | "keyPath"> &
  Partial<Pick<ConnectionSettings, "wireguardProfileId" | "elevateToRoot" | "sudoUseLoginPassword">>;

export function credentialIdentity(server: CredentialSource): CredentialIdentity {
  return {
    host: server.host,
    port: server.port,
    wireguardProfileId: server.wireguardProfileId ? server.wireguardProfileId : null,
    username: server.username,
    method: server.authentication,
    keyPath: server.keyPath,
  };
}

function statusOf(answer: Partial<SecretStatus> | null): SecretStatus {
  const value = answer ?? {};
  return { password: value.password === true, passphrase: value.passphrase === true, sudoPassword: value.sudoPassword === true };
}

export async function credentialStatus(id: string, server: CredentialSource): Promise<SecretStatus> {
  if (!isInsideShell()) return { password: false, passphrase: false, sudoPassword: false };
  return statusOf(await invoke("credential_status", { id, identity: credentialIdentity(server) }));
}

export async function saveCredentials(id: string, server: CredentialSource, secrets: Partial<Secrets>): Promise<void> {
  const sent: Secrets = {
    password: secrets.password ?? "",
    passphrase: secrets.passphrase ?? "",
    sudoPassword: secrets.sudoPassword ?? "",
  };
  if (!isInsideShell()) {
    if (sent.password || sent.passphrase || sent.sudoPassword) refuse(REJECTIONS.credentialUnavailable);
    return;
  }
  try {
    await invoke("credential_save", {
      id,
      identity: credentialIdentity(server),
      secrets: sent,
      elevate: server.elevateToRoot === true,
      sudoUseLoginPassword: server.sudoUseLoginPassword === true,
    });
  } catch {
    refuse(REJECTIONS.credentialUnavailable);
  } finally {
    sent.password = sent.passphrase = sent.sudoPassword = "";
  }
}

export async function deleteCredentials(id: string): Promise<void> {
  if (!isInsideShell()) return;
  await invoke("credential_delete", { id });
}
