// Removes the vault secrets that deleting servers or authorizations had to leave behind,
// at start and on every unlock, one pass at a time.
import { removeOrphanedAuthorizationSecrets } from "../authorizations/authorization-store";
import { isInsideShell } from "../platform";
import { isLocked, onSecurityChange } from "../security";
import { removeOrphanedServerSecrets } from "../servers/server-store";
import { detach } from "../support/detach";

export function removeOrphanedSecrets(): void {
  if (!isInsideShell()) return;
  let running = false;
  const pass = (): void => {
    if (running || isLocked()) return;
    running = true;
    detach(Promise.allSettled([removeOrphanedServerSecrets(), removeOrphanedAuthorizationSecrets()]).finally(() => {
      running = false;
    }), "Unable to remove orphaned secrets");
  };
  onSecurityChange(pass);
  pass();
}
