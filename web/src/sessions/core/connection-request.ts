// The request record of "ssh_connect", built from a page's settings and form.
import type { ConnectionSettings } from "../../library/core/records";
import type { TabRecord } from "../../tabs/core/tab-record";
import type { SessionState } from "./session-state";

export interface ConnectionRequest {
  previousSessionId?: string;
  codexTabId: string;
  codexTitle: string;
  savedServerId?: string;
  codexOperationId?: string;
  reconnecting: boolean;
  wireguardProfileId?: string;
  host: string;
  port: number;
  username: string;
  method: "password" | "key";
  password: string;
  passphrase: string;
  keyPath: string;
  sudoPassword: string;
  sudoUseLoginPassword: boolean;
  workingDirectory: string;
  startupCommand: string;
  elevateToRoot: boolean;
  credentialId?: string;
  authorizationId?: string;
  cols: number;
  rows: number;
}

export interface RequestInput {
  previousSessionId?: string;
  tabId: string;
  serverName: string;
  serverId?: string;
  codexOperationId?: string;
  reconnecting: boolean;
  recoveryDirectory?: string;
  tabDirectory?: string;
  settings: ConnectionSettings;
  keyPath: string;
  secret: string;
  sudo: string;
  sudoPromptShowing: boolean;
  credentialId?: string;
}

export function buildConnectionRequest(input: RequestInput): ConnectionRequest {
  const { settings } = input;
  const method = settings.authentication;
  const hasDirectory = input.tabDirectory !== undefined;
  const directory = input.reconnecting ? input.recoveryDirectory : input.tabDirectory;
  const request: ConnectionRequest = {
    codexTabId: input.tabId,
    codexTitle: input.serverName,
    reconnecting: input.reconnecting,
    host: settings.host,
    port: settings.port,
    username: settings.username,
    method,
    password: method === "password" ? input.secret : "",
    passphrase: method === "key" ? input.secret : "",
    keyPath: input.keyPath,
    sudoPassword: settings.elevateToRoot === true && !hasDirectory ? input.sudo : "",
    sudoUseLoginPassword: method === "password" && settings.sudoUseLoginPassword === true && !input.sudoPromptShowing,
    workingDirectory: directory ?? settings.workingDirectory ?? "",
    startupCommand: hasDirectory || input.reconnecting ? "" : (settings.startupCommand ?? ""),
    elevateToRoot: hasDirectory ? false : settings.elevateToRoot === true,
    cols: 80,
    rows: 24,
  };
  if (input.previousSessionId !== undefined) request.previousSessionId = input.previousSessionId;
  if (input.serverId !== undefined) request.savedServerId = input.serverId;
  if (input.codexOperationId !== undefined) request.codexOperationId = input.codexOperationId;
  if (settings.wireguardProfileId !== undefined) request.wireguardProfileId = settings.wireguardProfileId;
  if (settings.authorizationId !== undefined) request.authorizationId = settings.authorizationId;
  if (input.credentialId !== undefined) request.credentialId = input.credentialId;
  return request;
}

// Strings cannot be overwritten in place; dropping every reference is what the page can do.
export function wipeRequest(request: ConnectionRequest | undefined): void {
  if (!request) return;
  request.password = "";
  request.passphrase = "";
  request.sudoPassword = "";
}

// What an attempt's request is made of besides its settings.
export interface AttemptFacts {
  tab: TabRecord;
  core: SessionState;
  serverName: string;
  serverId: string | undefined;
  secret: string;
  sudo: string;
}

export function attemptRequest(facts: AttemptFacts, details: ConnectionSettings, keyPath: string): ConnectionRequest {
  const { tab, core, serverId } = facts;
  return buildConnectionRequest({
    tabId: tab.id,
    serverName: facts.serverName,
    reconnecting: tab.recovery?.reconnecting === true,
    settings: details,
    keyPath,
    secret: facts.secret,
    sudo: facts.sudo,
    sudoPromptShowing: core.needsSudo,
    ...(core.sessionId !== undefined ? { previousSessionId: core.sessionId } : {}),
    ...(serverId !== undefined ? { serverId } : {}),
    ...(tab.codexOperationId !== undefined ? { codexOperationId: tab.codexOperationId } : {}),
    ...(tab.recovery?.directory !== undefined ? { recoveryDirectory: tab.recovery.directory } : {}),
    ...(tab.directory !== undefined ? { tabDirectory: tab.directory } : {}),
    // Only the server's own store: the secrets of its authorization travel under "authorizationId".
    ...(core.saved.usable && core.saved.atServer && core.credentialId !== undefined
      ? { credentialId: core.credentialId }
      : {}),
  });
}
