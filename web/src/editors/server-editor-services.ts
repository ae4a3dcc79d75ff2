// What the server page uses of regions that join the page on their own: the
// WireGuard profile list, command completion and the agent's access table.
// Until they hand theirs in, the page offers no tunnels, completions or table.
export interface WireGuardChoice {
  id: string;
  name: string;
  folderId: string | null;
}

export interface ServerEditorServices {
  wireGuardProfiles(): WireGuardChoice[];
  wireGuardFolders(): Array<{ id: string; name: string }>;
  onWireGuardChange(listener: () => void): () => void;
  openWireGuardForServer(tabId: string): void;
  attachCommandCompletion(field: HTMLTextAreaElement | HTMLInputElement): { hide(): void; translate(): void };
  createServerAccessTable?(serverId: string): { node: HTMLElement; dispose(): void };
}

let services: ServerEditorServices = {
  wireGuardProfiles: () => [],
  wireGuardFolders: () => [],
  onWireGuardChange: () => () => undefined,
  openWireGuardForServer: () => undefined,
  attachCommandCompletion: () => ({ hide: () => undefined, translate: () => undefined }),
};

export function configureServerEditor(overrides: Partial<ServerEditorServices>): void {
  services = { ...services, ...overrides };
}

export function serverEditorServices(): ServerEditorServices {
  return services;
}
