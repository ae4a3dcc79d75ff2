// The local-storage keys of the page, each also the name of its Web Lock.

export const storageKeys = {
  servers: "kestrovan.servers.v1",
  commands: "kestrovan.commands.v1",
  authorizations: "kestrovan.authorizations.v1",
  language: "kestrovan.language.v1",
  terminal: "kestrovan.terminal.v1",
  layout: "kestrovan.layout.v1",
} as const;

export type StorageRole = keyof typeof storageKeys;
export type StorageKey = (typeof storageKeys)[StorageRole];

// In table order: servers, commands, authorizations, language, terminal, layout.
export const STORAGE_KEYS_IN_TABLE_ORDER: readonly StorageKey[] = Object.values(storageKeys);

// The order in which all locks are taken; one global order keeps lock holders
// in different windows from waiting on each other in a cycle.
export const STORAGE_KEYS_SORTED: readonly StorageKey[] = [...STORAGE_KEYS_IN_TABLE_ORDER].sort();

// A lock that guards no storage key.
export const CODEX_POLICY_LOCK = "kestrovan.codex-policy.v1";
