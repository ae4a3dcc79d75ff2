// Generated from manifest/commands.json by manifest/tools/command_catalogue.mjs
// (`npm run commands` in web/); do not edit.

// A channel in a command's arguments, whatever its messages: it travels as its id.
export interface ChannelArgument {
  toJSON(): { __kestrovanChannel: number };
}

export interface BuildProfile {
  id: string;
  selfUpdater: boolean;
  codex: boolean;
  wireguard: boolean;
}

export interface CodexJournalEntry {
  at: number;
  action: string;
}

export interface CodexOperation {
  approved: boolean;
  arguments: Record<string, unknown>;
  id: string;
  kind: string;
  result: unknown;
}

export interface CodexPolicy {
  servers: string[];
  folders: string[];
  saveCommands: boolean;
  commandOnly: boolean;
  commandFolders: string[];
  approvedCommands: Record<string, { folderId: string; fingerprint: string }>;
  serverVisibility: Record<string, boolean>;
  folderVisibility: Record<string, boolean>;
  serverAsk: Record<string, boolean>;
  folderAsk: Record<string, boolean>;
}

export interface CodexShare {
  connected: boolean;
  id: string;
  sessionId: string;
  tabId: string;
  title: string;
  mode: "control" | "view";
  paused: boolean;
  private: boolean;
  privacyEpoch: number;
  limited: boolean;
  activity: string;
  journal: CodexJournalEntry[];
}

export interface CodexStatus {
  enabled: boolean;
  shares: CodexShare[];
  error: string | null;
}

export interface ConnectionSettings {
  name: string;
  host: string;
  port: number;
  username: string;
  authentication: "password" | "key";
  keyPath: string;
  workingDirectory: string | undefined;
  startupCommand: string | undefined;
  elevateToRoot: boolean | undefined;
  sudoUseLoginPassword: boolean | undefined;
  wireguardProfileId: string | undefined;
  authorizationId: string | undefined;
}

export interface EditorDraft {
  id: string;
  vpnEnabled: string;
  authorizationName: string;
  authorizationFolderId: string;
  description: string;
  folderId: string;
  command: string;
}

export type EditorType = "server" | "command" | "authorization" | "server-folder" | "vpn";

export interface SecretStatus {
  password: boolean;
  passphrase: boolean;
  sudoPassword: boolean;
}

export interface SecurityStatus {
  revision: number;
  locked: boolean;
  protected: boolean;
  biometricEnabled: boolean;
  biometricAvailable: boolean;
  keyStore: "keyring" | "file" | null;
  error: string | null;
}

export type TransferPhase = "sshOpening" | "sshConnecting" | "sshConnected" | "sshVerifying" | "verifyServer" | "serverKeyChanged" | "sshAuthenticating";

// Each record's field names (a closed set's values), in its order.
export const RECORD_FIELDS = {
  BuildProfile: ["id", "selfUpdater", "codex", "wireguard"],
  CodexJournalEntry: ["at", "action"],
  CodexOperation: ["approved", "arguments", "id", "kind", "result"],
  CodexPolicy: ["servers", "folders", "saveCommands", "commandOnly", "commandFolders", "approvedCommands", "serverVisibility", "folderVisibility", "serverAsk", "folderAsk"],
  CodexShare: ["connected", "id", "sessionId", "tabId", "title", "mode", "paused", "private", "privacyEpoch", "limited", "activity", "journal"],
  CodexStatus: ["enabled", "shares", "error"],
  ConnectionSettings: ["name", "host", "port", "username", "authentication", "keyPath", "workingDirectory", "startupCommand", "elevateToRoot", "sudoUseLoginPassword", "wireguardProfileId", "authorizationId"],
  EditorDraft: ["id", "vpnEnabled", "authorizationName", "authorizationFolderId", "description", "folderId", "command"],
  EditorType: ["server", "command", "authorization", "server-folder", "vpn"],
  SecretStatus: ["password", "passphrase", "sudoPassword"],
  SecurityStatus: ["revision", "locked", "protected", "biometricEnabled", "biometricAvailable", "keyStore", "error"],
  TransferPhase: ["sshOpening", "sshConnecting", "sshConnected", "sshVerifying", "verifyServer", "serverKeyChanged", "sshAuthenticating"],
} as const;

// Every back-end command with its arguments and its result.
export interface CommandCatalogue {
  announce: {
    args: { text: string };
    result: null;
  };
  app_build_profile: {
    args: Record<string, never>;
    result: BuildProfile;
  };
  authorization_delete: {
    args: { id: string };
    result: null;
  };
  authorization_discard_key: {
    args: { id: string; reference: string | null };
    result: void;
  };
  authorization_pick_key: {
    args: { id: string };
    result: string | null;
  };
  authorization_save: {
    args: { id: string; identity: object; secrets: { password: string; passphrase: string; sudoPassword: string }; source: { id: string; identity: object } | null };
    result: null;
  };
  authorization_status: {
    args: { id: string; identity: object };
    result: SecretStatus;
  };
  automatic_backup_checkpoint: {
    args: { metadata: string; present: readonly string[] };
    result: null;
  };
  automatic_backup_recover: {
    args: { invalid: boolean; missing: readonly string[]; damaged: string };
    result: boolean;
  };
  automatic_backup_status: {
    args: Record<string, never>;
    result: { count: number; latest: number | null; recovered: boolean };
  };
  backup_cancel: {
    args: Record<string, never>;
    result: null;
  };
  backup_export: {
    args: { metadata: string; password: string };
    result: boolean;
  };
  backup_finish: {
    args: Record<string, never>;
    result: null;
  };
  backup_pending: {
    args: Record<string, never>;
    result: string | null;
  };
  backup_preview: {
    args: { password: string };
    result: { token: string; metadata: string } | null;
  };
  backup_restore: {
    args: { token: string };
    result: null;
  };
  codex_access: {
    args: { shareId: string; action: "private" | "public" | "pause" | "resume" | "revoke" };
    result: void;
  };
  codex_begin: {
    args: { operationId: string };
    result: CodexOperation;
  };
  codex_bulk_policy: {
    args: { action: "discover_all" | "automatic_all" | "revoke_all"; serverIds: string[]; folderIds: string[] };
    result: CodexPolicy;
  };
  codex_catalog: {
    args: { catalog: unknown };
    result: void;
  };
  codex_command_folder: {
    args: { folderId: string; allow: boolean };
    result: void;
  };
  codex_complete: {
    args: { operationId: string; result: unknown };
    result: void;
  };
  codex_configure: {
    args: { enabled: boolean };
    result: void;
  };
  codex_copy_prompt: {
    args: { shareIds: readonly string[]; text: string };
    result: void;
  };
  codex_decide: {
    args: { operationId: string; decision: "deny" | "once" | "always" | "view" | "control" };
    result: void;
  };
  codex_pause_all: {
    args: Record<string, never>;
    result: void;
  };
  codex_pending: {
    args: Record<string, never>;
    result: CodexOperation[];
  };
  codex_policy: {
    args: Record<string, never>;
    result: CodexPolicy & { approvedCommandIds: string[] };
  };
  codex_privacy_ready: {
    args: { id: string; shareId: string; epoch: number };
    result: void;
  };
  codex_progress: {
    args: { operationId: string; progress: string };
    result: void;
  };
  codex_publish: {
    args: { id: string; epoch: number; snapshot: string };
    result: void;
  };
  codex_set_policy: {
    args: { value: unknown };
    result: void;
  };
  codex_share: {
    args: { id: string; title: string; tabId: string; mode: "control" | "view"; snapshot: string };
    result: void;
  };
  codex_status: {
    args: Record<string, never>;
    result: CodexStatus;
  };
  credential_delete: {
    args: { id: string };
    result: null;
  };
  credential_migrate: {
    args: { ids: readonly string[] };
    result: null;
  };
  credential_save: {
    args: { id: string; identity: object; secrets: { password: string; passphrase: string; sudoPassword: string }; elevate: boolean; sudoUseLoginPassword: boolean };
    result: null;
  };
  credential_status: {
    args: { id: string; identity: object };
    result: SecretStatus;
  };
  detach_tab: {
    args: { transfer: object; position: { x: number; y: number }; newWindow?: boolean };
    result: void;
  };
  export_library_file: {
    args: { kind: 'commands' | 'servers' | 'preferences'; contents: string };
    result: boolean;
  };
  import_library_file: {
    args: Record<string, never>;
    result: string | null;
  };
  initial_window_tab: {
    args: Record<string, never>;
    result: { tab: { id: string } & Record<string, unknown>; layout: unknown } | null;
  };
  list_server_tabs: {
    args: Record<string, never>;
    result: { revision: number; entries: { id: string; serverId: string; position: number; window: string; windowNumber: number }[] };
  };
  open_network_settings: {
    args: Record<string, never>;
    result: null;
  };
  page_sessions: {
    args: Record<string, never>;
    result: { id: string; title: string; serverId: string | null; connection: ConnectionSettings | null; connected: boolean }[];
  };
  primary_selection_read: {
    args: Record<string, never>;
    result: string | null;
  };
  primary_selection_set: {
    args: { text: string };
    result: null;
  };
  security_close_failed_instance: {
    args: Record<string, never>;
    result: null;
  };
  security_lock: {
    args: Record<string, never>;
    result: SecurityStatus;
  };
  security_retry: {
    args: Record<string, never>;
    result: SecurityStatus;
  };
  security_set_biometrics: {
    args: { current: string; enabled: boolean };
    result: SecurityStatus;
  };
  security_set_password: {
    args: { current: string; password: string | null };
    result: SecurityStatus;
  };
  security_show_data_folder: {
    args: Record<string, never>;
    result: null;
  };
  security_status: {
    args: Record<string, never>;
    result: SecurityStatus;
  };
  security_unlock: {
    args: { password: string };
    result: SecurityStatus;
  };
  security_unlock_biometric: {
    args: Record<string, never>;
    result: SecurityStatus;
  };
  server_tab_action: {
    args: { owner: string; id: string; action: "activate" | "close" };
    result: void;
  };
  set_menu_language: {
    args: { language: string; preference: string; broadcast: boolean };
    result: void;
  };
  ssh_ack: {
    args: { id: string; sequence: number };
    result: void;
  };
  ssh_attach: {
    args: { id: string; onEvent: ChannelArgument };
    result: void;
  };
  ssh_connect: {
    args: { request: object; onEvent: ChannelArgument };
    result: string;
  };
  ssh_disconnect: {
    args: { id: string; retainShare?: boolean; tabId?: string };
    result: void;
  };
  ssh_duplicate: {
    args: { id: string; cols: number; rows: number; onEvent: ChannelArgument };
    result: { id: string; workingDirectory?: string | null };
  };
  ssh_input: {
    args: { id: string; human?: boolean; data: readonly number[] };
    result: void;
  };
  ssh_pause: {
    args: { id: string };
    result: number;
  };
  ssh_reclaim: {
    args: { id: string; onEvent: ChannelArgument };
    result: void;
  };
  ssh_resize: {
    args: { id: string; cols: number; rows: number };
    result: void;
  };
  ssh_resume: {
    args: { id: string };
    result: void;
  };
  ssh_retry_network: {
    args: { id: string };
    result: void;
  };
  ssh_trust: {
    args: { id: string; decision: "reject" | "trust" | "replace" };
    result: void;
  };
  sync_layout_menu: {
    args: { layout: object };
    result: void;
  };
  sync_server_tabs: {
    args: { sequence: number; tabs: readonly { id: string; serverId: string; position: number }[] };
    result: { revision: number; entries: { id: string; serverId: string; position: number; window: string; windowNumber: number }[] };
  };
  sync_tab_strip: {
    args: { bounds: { left: number; top: number; right: number; bottom: number } };
    result: void;
  };
  tab_transfer_ready: {
    args: { tabId: string; accepted: boolean };
    result: void;
  };
  updates_check: {
    args: { manual?: boolean | null };
    result: void;
  };
  updates_download: {
    args: Record<string, never>;
    result: void;
  };
  updates_install: {
    args: { closeTabs: boolean };
    result: void;
  };
  updates_status: {
    args: Record<string, never>;
    result: { revision: number; phase: string; version: string; targetVersion: string | null; channel: string; downloaded: number; total: number | null; error: string | null };
  };
  updates_window_state: {
    args: { safe: boolean };
    result: boolean;
  };
  window_ready: {
    args: Record<string, never>;
    result: void;
  };
  wireguard_check: {
    args: { requestId: string; profileId: string | null; config: string; onProgress: ChannelArgument };
    result: { received: number; sent: number; connected: boolean; finished: boolean };
  };
  wireguard_check_cancel: {
    args: { requestId: string };
    result: void;
  };
  wireguard_delete: {
    args: { id: string };
    result: null;
  };
  wireguard_import: {
    args: { name: string; folderId: string | null };
    result: string | null;
  };
  wireguard_organize: {
    args: { action: { type: "save-folder"; create: boolean; item: { id: string; name: string } } | { type: "delete-folder" | "delete-command"; id: string } | { type: "move-command"; id: string; folderId?: string | null; beforeId?: string | null } | { type: "move-folder"; id: string; beforeId?: string | null } };
    result: null;
  };
  wireguard_profiles: {
    args: Record<string, never>;
    result: { folders: { id: string; name: string }[]; profiles: { id: string; name: string; folderId: string | null; endpoint: string }[] };
  };
  wireguard_save: {
    args: { id: string | null; name: string; folderId: string | null; config: string };
    result: string;
  };
}

export type CommandName = keyof CommandCatalogue;
export type ArgsOf<C extends CommandName> = CommandCatalogue[C]["args"];
export type ResultOf<C extends CommandName> = CommandCatalogue[C]["result"];

// The commands that travel on the page stream instead of as messages.
export const STREAM_COMMANDS: ReadonlySet<CommandName> = new Set<CommandName>(["ssh_ack", "ssh_pause"]);

// The events the back end sends to windows.
export const EVENTS = {
  automaticBackupNeeded: "automatic-backup-needed",
  codexAllRevoked: "codex-all-revoked",
  codexChanged: "codex-changed",
  codexOperation: "codex-operation",
  codexPrivacyReset: "codex-privacy-reset",
  languageChanged: "language-changed",
  layoutToggle: "layout-toggle",
  openSettings: "open-settings",
  securityState: "security-state",
  serverTabAction: "server-tab-action",
  serverTabsChanged: "server-tabs-changed",
  tabTransfer: "tab-transfer",
  tabTransferCancelled: "tab-transfer-cancelled",
  tabTransferCommitted: "tab-transfer-committed",
  updateAction: "update-action",
  updatesChanged: "updates-changed",
  wireguardProfilesChanged: "wireguard-profiles-changed",
} as const;

export type EventName = (typeof EVENTS)[keyof typeof EVENTS];

// What commands reject with, where the page tells the texts apart: codes and sentences.
export const REJECTIONS = {
  authorizationChanged: "authorization-changed",
  authorizationMissing: "authorization-missing",
  authorizationUnavailable: "authorization-unavailable",
  backupExpired: "backup-expired",
  backupInvalid: "backup-invalid",
  backupNoValidCopy: "backup-no-valid-copy",
  backupPasswordNeeded: "backup-password-needed",
  backupPasswordOrDamage: "backup-password-or-damage",
  backupPending: "backup-pending",
  backupRecoveryBusy: "backup-recovery-busy",
  backupRecoveryFailed: "backup-recovery-failed",
  backupTooLarge: "backup-too-large",
  backupUnavailable: "backup-unavailable",
  backupUnsupported: "backup-unsupported",
  biometricFailed: "biometric-failed",
  biometricSigningRequired: "biometric-signing-required",
  biometricUnavailable: "biometric-unavailable",
  codexApprovalBusy: "codex-approval-busy",
  codexApprovalRequired: "codex-approval-required",
  codexBootstrapNotApproved: "codex-bootstrap-not-approved",
  codexBridgeBusy: "codex-bridge-busy",
  codexBridgeError: "codex-bridge-error",
  codexClipboardError: "codex-clipboard-error",
  codexCommandConflict: "codex-command-conflict",
  codexCommandFolderOnly: "codex-command-folder-only",
  codexCommandFolderUnavailable: "codex-command-folder-unavailable",
  codexCommandNotAvailable: "codex-command-not-available",
  codexCommandTooLarge: "codex-command-too-large",
  codexConfigConflict: "codex-config-conflict",
  codexConfigError: "codex-config-error",
  codexConfigOutdated: "codex-config-outdated",
  codexConnectionFailed: "codex-connection-failed",
  codexConnectionPending: "codex-connection-pending",
  codexDisabled: "codex-disabled",
  codexFolderNotPermitted: "codex-folder-not-permitted",
  codexFormNotSubmitted: "codex-form-not-submitted",
  codexInputBusy: "codex-input-busy",
  codexInputPausedOrReadonly: "codex-input-paused-or-readonly",
  codexInvalidRequest: "codex-invalid-request",
  codexLibraryAccessNotPermitted: "codex-library-access-not-permitted",
  codexLibraryNotReady: "codex-library-not-ready",
  codexNoConnectedTabs: "codex-no-connected-tabs",
  codexOperationCancelled: "codex-operation-cancelled",
  codexOperationExpired: "codex-operation-expired",
  codexOperationFailed: "codex-operation-failed",
  codexOperationUnavailable: "codex-operation-unavailable",
  codexOperationsBusy: "codex-operations-busy",
  codexPermissionRevoked: "codex-permission-revoked",
  codexPolicyError: "codex-policy-error",
  codexPrivateOutput: "codex-private-output",
  codexSaveNotPermitted: "codex-save-not-permitted",
  codexServerChanged: "codex-server-changed",
  codexServerNotFound: "codex-server-not-found",
  codexServerNotPermitted: "codex-server-not-permitted",
  codexSessionChanged: "codex-session-changed",
  codexSessionClosed: "codex-session-closed",
  codexSessionReconnecting: "codex-session-reconnecting",
  codexSharingPending: "codex-sharing-pending",
  codexTabClosed: "codex-tab-closed",
  codexTabUnavailable: "codex-tab-unavailable",
  codexUserDenied: "codex-user-denied",
  codexVisibleTerminalOnly: "codex-visible-terminal-only",
  codexWindowClosed: "codex-window-closed",
  commandFileTooLarge: "command-file-too-large",
  credentialUnavailable: "credential-unavailable",
  dialogUnavailable: "dialog-unavailable",
  invalidAction: "invalid-action",
  invalidBackup: "invalid-backup",
  invalidCommandFile: "invalid-command-file",
  invalidConnection: "invalid-connection",
  invalidLibrary: "invalid-library",
  invalidLibraryFile: "invalid-library-file",
  invalidPreferences: "invalid-preferences",
  invalidServerFile: "invalid-server-file",
  keyRequired: "key-required",
  libraryFileReadFailed: "library-file-read-failed",
  libraryFileTooLarge: "library-file-too-large",
  libraryFileWriteFailed: "library-file-write-failed",
  missingItem: "missing-item",
  nativeOnly: "native-only",
  networkSettingsUnavailable: "network-settings-unavailable",
  preference: "preference",
  secretsNotRemoved: "secrets-not-removed",
  serverFileTooLarge: "server-file-too-large",
  sshNegotiationFailed: "ssh-negotiation-failed",
  sshNetworkPermission: "ssh-network-permission",
  sshNetworkRefused: "ssh-network-refused",
  sshNetworkTimeout: "ssh-network-timeout",
  sshNetworkUnavailable: "ssh-network-unavailable",
  sshNetworkUnreachable: "ssh-network-unreachable",
  sshNetworkWaitExpired: "ssh-network-wait-expired",
  sshPtyRequired: "ssh-pty-required",
  sshTransportLost: "ssh-transport-lost",
  sshUnixStartupRequired: "ssh-unix-startup-required",
  sshVpnUnavailable: "ssh-vpn-unavailable",
  storageUnavailable: "storage-unavailable",
  terminalPreferences: "terminal-preferences",
  updateBusy: "update-busy",
  updateCheckFailed: "update-check-failed",
  updateCheckTimeout: "update-check-timeout",
  updateCloseFailed: "update-close-failed",
  updateCloseWork: "update-close-work",
  updateConfiguration: "update-configuration",
  updateDownloadOrSignature: "update-download-or-signature",
  updateInstallFailed: "update-install-failed",
  updateKeyMissing: "update-key-missing",
  updateManualInstall: "update-manual-install",
  updateResponse: "update-response",
  updateState: "update-state",
  updateTransferPending: "update-transfer-pending",
  updateUnavailable: "update-unavailable",
  vaultAlreadyOpen: "vault-already-open",
  vaultAuthenticationFailed: "vault-authentication-failed",
  vaultCorrupt: "vault-corrupt",
  vaultDeviceKeyExists: "vault-device-key-exists",
  vaultDeviceKeyMismatch: "vault-device-key-mismatch",
  vaultDeviceKeyMissing: "vault-device-key-missing",
  vaultDeviceSigningRequired: "vault-device-signing-required",
  vaultDeviceUnavailable: "vault-device-unavailable",
  vaultFileMissing: "vault-file-missing",
  vaultFileTooLarge: "vault-file-too-large",
  vaultInUse: "vault-in-use",
  vaultInvalidPath: "vault-invalid-path",
  vaultLocked: "vault-locked",
  vaultPasswordInvalid: "vault-password-invalid",
  vaultPasswordRequired: "vault-password-required",
  vaultPermissionDenied: "vault-permission-denied",
  vaultRateLimited: "vault-rate-limited",
  vaultReadOnly: "vault-read-only",
  vaultStorageFull: "vault-storage-full",
  vaultTooLarge: "vault-too-large",
  vaultUnavailable: "vault-unavailable",
  vaultUnsupportedFormat: "vault-unsupported-format",
  wireguardCheckCancelled: "wireguard-check-cancelled",
  wireguardCheckTimeout: "wireguard-check-timeout",
  wireguardCheckUnavailable: "wireguard-check-unavailable",
  wireguardDuplicate: "wireguard-duplicate",
  wireguardInvalidConfig: "wireguard-invalid-config",
  wireguardInvalidKey: "wireguard-invalid-key",
  wireguardInvalidName: "wireguard-invalid-name",
  wireguardMissing: "wireguard-missing",
  wireguardStorage: "wireguard-storage",
  wireguardUnavailable: "wireguard-unavailable",
  wireguardUnsupportedConfig: "wireguard-unsupported-config",
  buildProfileMismatch: "Frontend and native build profiles do not match. Rebuild the application.",
  applicationLocked: "The application is locked.",
  destinationTabClosed: "The destination tab closed.",
  destinationTabUnavailable: "The destination tab is unavailable.",
  destinationTerminalUnavailable: "The destination terminal is unavailable.",
  historyTooLarge: "The terminal history is too large to move.",
  reconnectBeforeMoving: "Wait for reconnection before moving this tab.",
  sessionInitializing: "The session is still initializing.",
  tabCannotMove: "The tab cannot move now.",
  terminalNotRendered: "The terminal did not finish rendering.",
  trustPending: "The trust decision is still pending.",
  authenticationMethodNeeded: "Select an authentication method and an SSH key if required.",
  announcementTooLong: "The text to announce is too long.",
  commandFailedUnexpectedly: "The command failed unexpectedly.",
  connectionAlreadyClosed: "The connection is already closed.",
  connectionStateUnavailable: "Connection state is unavailable.",
  connectionUnavailable: "The connection is unavailable.",
  connectionWindowClosed: "Connection window is closed.",
  dataFolderMissing: "Application data directory not found.",
  destinationNotRestored: "The destination could not restore the tab.",
  destinationTerminalNotReady: "The destination terminal is not ready.",
  destinationWindowClosed: "The destination window closed.",
  destinationWindowReceiving: "The destination window is receiving another tab.",
  hostKeyRequestExpired: "The host key request expired.",
  inputBlockTooLarge: "The input block is too large.",
  invalidConnectionMetadata: "Invalid connection metadata.",
  invalidDuplicateDirectory: "Invalid duplicate directory.",
  invalidEditorMetadata: "Invalid editor metadata.",
  invalidServerTabMetadata: "Invalid server tab metadata.",
  invalidSudoPasswordSource: "Invalid sudo password source.",
  invalidTabDropPosition: "Invalid tab drop position.",
  invalidTabMetadata: "Invalid tab metadata.",
  invalidTabStripBounds: "Invalid tab strip bounds.",
  invalidTerminalSize: "Invalid terminal size.",
  invalidTerminalTransferState: "Invalid terminal transfer state.",
  layoutNotSaved: "Could not save the window layout.",
  menuLanguageUnavailable: "Menu language is unavailable.",
  missingEditorMetadata: "Missing editor metadata.",
  newWindowClosedEarly: "The new window closed before the transfer completed.",
  newWindowTooLate: "The new window did not open in time. The tab remains here.",
  notTransferDestination: "This window is not the session transfer destination.",
  requestAlreadyHandled: "The request has already been handled.",
  serverBusyResize: "The server is busy. The terminal size will update on the next window resize.",
  serverInputBehind: "The server cannot keep up with input. Try again when output finishes.",
  serverTabGone: "The server tab is no longer available.",
  serverTabsUnavailable: "Server tabs are unavailable.",
  serverWindowClosed: "The server window closed.",
  sessionNotMovableHere: "The session cannot be moved from this window.",
  sessionTransferExpired: "The session transfer expired.",
  sourceConnectionClosed: "The source connection closed.",
  sourceConnectionUnavailable: "The source connection is unavailable.",
  sourceTerminalBusy: "The source terminal is busy.",
  sourceTerminalBusyTryAgain: "The source terminal is busy. Try again.",
  sourceWindowClosed: "The source window closed.",
  sourceWindowUnavailable: "The source window is unavailable.",
  startupCommandTooLong: "The start-up command is too long to send to the server: quotes and other special characters take several bytes each. Shorten it or put it in a script on the server.",
  tabAlreadyMoving: "The tab is already moving.",
  tabAlreadyReady: "The tab is already ready.",
  tabMoving: "The tab is moving to another window.",
  tabNotRetrieved: "Could not retrieve the tab.",
  tabNotTransferred: "Could not transfer the tab.",
  tabTransferCancelled: "The tab transfer has already been cancelled.",
  tabTransferExpired: "The tab transfer expired.",
  terminalStreamInterrupted: "The terminal stream was interrupted.",
  tooManySessions: "Too many active SSH sessions.",
  windowConfigurationMissing: "Window configuration not found.",
  windowStateUnavailable: "Window state is unavailable.",
} as const;

// Codes followed by one sentence of advice.
export const ADVISED = {
  codexApprovalRequired: "codex-approval-required: Connect to this server with user approval first.",
  codexBootstrapNotApproved: "codex-bootstrap-not-approved: This bookmark runs a startup command outside the approved command folders. Approve that exact command in Kestrovan or connect manually; never bypass the restriction.",
  codexCommandConflict: "codex-command-conflict: Read the command again and review concurrent changes before proposing another edit.",
  codexConnectionPending: "codex-connection-pending: Wait for the existing request; do not send another approval request.",
  codexSaveNotPermitted: "codex-save-not-permitted: Enable saving commands in Kestrovan Settings > Codex.",
  codexServerNotPermitted: "codex-server-not-permitted: Enable this server or its folder in Kestrovan Settings > Codex.",
  codexVisibleTerminalOnly: "codex-visible-terminal-only: Separate command results are no longer available. Use read_terminal for the original live share. Never replay an old or uncertain command.",
} as const;

export type Rejection = (typeof REJECTIONS)[keyof typeof REJECTIONS] | (typeof ADVISED)[keyof typeof ADVISED];

// Families of rejections whose texts go on after a fixed beginning.
export const REJECTION_PREFIXES = {
  codexCommandConflict: "codex-command-conflict",
  wireguard: "wireguard-",
  wireguardInvalid: "wireguard-invalid",
} as const;

export type RejectionFamily = keyof typeof REJECTION_PREFIXES;

// How the page's commands refuse: like the back end's, with one text, a code or a sentence
// listed here. This is the one place that throws a text.
export function refuse(rejection: Rejection): never {
  // eslint-disable-next-line @typescript-eslint/only-throw-error -- a refusal is the text itself
  throw rejection;
}

// The refusal as a rejected promise, for a caller that answers with one.
export function refused(rejection: Rejection): Promise<never> {
  // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- a refusal is the text itself
  return Promise.reject(rejection);
}

// Another failure passed on as the one text it reads as (an Error by its message).
export function passOn(error: unknown): never {
  // eslint-disable-next-line @typescript-eslint/only-throw-error -- a refusal is the text itself
  throw error instanceof Error ? error.message : String(error);
}

// Whether `text` is one of the family's rejections.
export function rejectionIn<F extends RejectionFamily>(
  family: F,
  text: string,
): text is `${(typeof REJECTION_PREFIXES)[F]}${string}` {
  return text.startsWith(REJECTION_PREFIXES[family]);
}
