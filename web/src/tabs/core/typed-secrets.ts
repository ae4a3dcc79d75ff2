// Secrets a server editor typed for one connection; wiped by the editor once copied.
export interface TypedSecrets {
  remember?: boolean;
  credentialId?: string;
  password?: string;
  passphrase?: string;
  sudoPassword?: string;
}
