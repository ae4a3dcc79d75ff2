// What the server page uses of regions that join the page on their own: the
// WireGuard profile list and command completion. Until they hand theirs in, the
// page offers no tunnels; completion offers the saved commands.
import { attachCommandCompletion } from "../commands/command-completion";
import { readCommands } from "../commands/command-store";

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
}

let services: ServerEditorServices = {
  wireGuardProfiles: () => [],
  wireGuardFolders: () => [],
  onWireGuardChange: () => () => undefined,
  openWireGuardForServer: () => undefined,
  attachCommandCompletion: (field) =>
    attachCommandCompletion(field, () => readCommands().commands.map((command) => command.command)),
};

export function configureServerEditor(overrides: Partial<ServerEditorServices>): void {
  services = { ...services, ...overrides };
}

export function serverEditorServices(): ServerEditorServices {
  return services;
}
