// The rights the access table switches, and how a folder's switch reads and sets them.
import type { ServerRecord } from "../library";
import { effectiveAccess, type CodexPolicy, type EffectiveAccess } from "./policy-cache";

export type FolderRight = "folderVisibility" | "folderAsk";
export type ServerRight = "serverVisibility" | "serverAsk";
export type Right = FolderRight | ServerRight;
type Filed = Pick<ServerRecord, "id" | "folderId">;

// Opens server editors from the folder table; the tab manager offers it.
export interface AccessEditorHost {
  openEditor(type: "server", recordId?: string, folderId?: string | null): void;
}

export interface SwitchState {
  checked: boolean;
  mixed: boolean;
}

// Ticked when the folder and all its servers have the right, mixed when only some do.
export function folderSwitchState(
  policy: CodexPolicy,
  folderId: string,
  right: keyof EffectiveAccess,
  servers: readonly Filed[],
): SwitchState {
  const values = [
    effectiveAccess(policy, folderId, null, true)[right],
    ...servers.filter((server) => server.folderId === folderId).map((server) => effectiveAccess(policy, server.id, folderId, false)[right]),
  ];
  const ticked = values.filter(Boolean).length;
  return { checked: ticked === values.length, mixed: ticked > 0 && ticked < values.length };
}

// A folder's switch: the folder's entry, and its servers follow the folder again.
export function setFolderRight(policy: CodexPolicy, folderId: string, right: FolderRight, ticked: boolean, servers: readonly Filed[]): void {
  policy[right][folderId] = right === "folderAsk" ? !ticked : ticked;
  const serverRight: ServerRight = right === "folderVisibility" ? "serverVisibility" : "serverAsk";
  for (const server of servers) if (server.folderId === folderId) delete policy[serverRight][server.id];
}

export const isFolderRight = (right: Right): right is FolderRight => right === "folderVisibility" || right === "folderAsk";

// What the table's parts share while it is shown.
export interface AccessTableState {
  busy: boolean;
  loaded: boolean;
  disposed: boolean;
}
