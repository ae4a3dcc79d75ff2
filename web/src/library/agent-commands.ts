// The agent's new commands take their ids from the page's random source.
import { addCommandForServer as addCommandWithIds } from "./core/agent-commands";
import type { CommandLibrary } from "./core/records";

export function addCommandForServer(
  library: CommandLibrary,
  name: string,
  command: string,
  server?: { id: string; name: string } | null,
): { library: CommandLibrary; id: string } {
  return addCommandWithIds(library, name, command, server ?? null, () => crypto.randomUUID());
}
