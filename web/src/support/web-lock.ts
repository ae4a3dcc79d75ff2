// Exclusive Web Locks shared by all windows of the page's origin.
import { REJECTIONS, refuse } from "../platform/commands";
export async function withWebLock<T>(name: string, work: () => T | Promise<T>): Promise<T> {
  const locks = typeof navigator === "undefined" ? undefined : navigator.locks;
  if (!locks) refuse(REJECTIONS.storageUnavailable);
  return locks.request(name, { mode: "exclusive" }, async () => work());
}
