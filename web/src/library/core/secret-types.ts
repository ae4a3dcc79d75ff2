// The shapes of a record's secrets as the vault stores and reports them; shared
// by the server and authorization libraries.

export interface CredentialIdentity {
  host: string;
  port: number;
  wireguardProfileId: string | null;
  username: string;
  method: string;
  keyPath: string;
}

export interface Secrets {
  password: string;
  passphrase: string;
  sudoPassword: string;
}

export type { SecretStatus } from "../../platform/commands";
