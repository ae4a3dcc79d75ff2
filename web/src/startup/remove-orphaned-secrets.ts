// Removes the vault secrets that deleting servers or authorizations had to leave behind,
// at start and on every unlock, one pass at a time.
import { removeOrphanedAuthorizationSecrets } from "../authorizations/authorization-store";
import { isInsideShell } from "../platform";
import { isLocked, onSecurityChange } from "../security";
import { removeOrphanedServerSecrets } from "../servers/server-store";

export function removeOrphanedSecrets(): void {
  if (!isInsideShell()) return;
  let running = false;
  const pass = (): void => {
    if (running || isLocked()) return;
    running = true;
    void Promise.allSettled([removeOrphanedServerSecrets(), removeOrphanedAuthorizationSecrets()]).finally(() => {
      running = false;
    });
  };
  onSecurityChange(pass);
  pass();
}
