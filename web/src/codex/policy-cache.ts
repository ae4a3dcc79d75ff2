// The page's copy of the agent permission policy, read by the settings views, and the
// access a saved server or server folder has under it.
import { invoke, isInsideShell } from "../platform";
import type { CodexPolicy as StoredPolicy } from "../platform/commands";
import { isLocked } from "../security";
import { CODEX_POLICY_LOCK } from "../storage/core/storage-keys";
import { withWebLock } from "../support/web-lock";

// The stored policy as the back end writes it, with the approvals that still hold when read.
export interface CodexPolicy extends StoredPolicy {
  approvedCommandIds?: string[];
  [member: string]: unknown;
}

function emptyPolicy(): CodexPolicy {
  return {
    servers: [],
    folders: [],
    saveCommands: false,
    commandOnly: false,
    commandFolders: [],
    approvedCommands: {},
    serverVisibility: {},
    folderVisibility: {},
    serverAsk: {},
    folderAsk: {},
  };
}

let cache: CodexPolicy = emptyPolicy();
export const policyListeners = new Set<() => void>();

export function codexPolicy(): CodexPolicy {
  return cache;
}

const list = (value: unknown): string[] => (Array.isArray(value) ? value.filter((item) => typeof item === "string") : []);
const map = <T>(value: unknown): Record<string, T> =>
  typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, T>) : {};

// Absent fields count as false or empty.
export function readPolicy(value: unknown): CodexPolicy {
  const record = map<unknown>(value);
  const policy: CodexPolicy = {
    ...record,
    servers: list(record.servers),
    folders: list(record.folders),
    saveCommands: record.saveCommands === true,
    commandOnly: record.commandOnly === true,
    commandFolders: list(record.commandFolders),
    approvedCommands: map(record.approvedCommands),
    serverVisibility: map(record.serverVisibility),
    folderVisibility: map(record.folderVisibility),
    serverAsk: map(record.serverAsk),
    folderAsk: map(record.folderAsk),
  };
  if (record.approvedCommandIds !== undefined) policy.approvedCommandIds = list(record.approvedCommandIds);
  return policy;
}

export function acceptCodexPolicy(value: unknown): void {
  cache = readPolicy(value);
  for (const listener of [...policyListeners]) listener();
}

export async function refreshCodexPolicy(): Promise<void> {
  if (!isInsideShell() || isLocked()) return;
  acceptCodexPolicy(await invoke("codex_policy"));
}

// One read-modify-write of the policy at a time, across windows.
export function withPolicyLock<T>(work: () => Promise<T>): Promise<T> {
  return withWebLock(CODEX_POLICY_LOCK, work);
}

export interface EffectiveAccess {
  visible: boolean;
  withoutAsking: boolean;
}

// An explicit server setting wins over its folder's, a folder's explicit setting over the
// allow lists; an absent ask setting means asking. The two settings are stored apart and
// shown apart: a hidden server keeps its ask setting for when it is shown again.
export function effectiveAccess(policy: CodexPolicy, id: string, folderId: string | null, isFolder: boolean): EffectiveAccess {
  if (isFolder) {
    const visible = policy.folderVisibility[id] ?? policy.folders.includes(id);
    return { visible, withoutAsking: policy.folderAsk[id] === false };
  }
  const folderVisible = folderId === null ? undefined : policy.folderVisibility[folderId];
  const folderAsk = folderId === null ? undefined : policy.folderAsk[folderId];
  const visible =
    policy.serverVisibility[id] ?? folderVisible ?? (policy.servers.includes(id) || (folderId !== null && policy.folders.includes(folderId)));
  return { visible, withoutAsking: (policy.serverAsk[id] ?? folderAsk) === false };
}

// For tests: back to the policy of a fresh page.
export function resetCodexPolicy(): void {
  cache = emptyPolicy();
  policyListeners.clear();
}
