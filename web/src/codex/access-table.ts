// The agent's access to saved servers and server folders, as a section of their editor
// pages: "Show to Codex" and "Skip connection approval" for one server, or for a folder
// (mixed while its servers differ) and each server in it. The folder table is also the
// folder's list of servers: reordered by dragging or Alt+Up/Down, each with its edit button,
// and a button for a new server in the folder. Every switch change is a read-modify-write
// of the stored policy under the policy lock shared by all windows.
import { onLanguageChange, translate } from "../i18n";
import type { ServerRecord } from "../library";
import { readServers, subscribeServers } from "../servers/server-store";
import { makeElement } from "../widgets/elements";
import { policyListeners, refreshCodexPolicy } from "./policy-cache";
import { onCodexChange } from "./state";
import { createAccessEffects } from "./access-effects";
import { bindReorder } from "./access-reorder";
import { createAccessRender } from "./access-render";
import type { AccessEditorHost, AccessTableState } from "./access-rights";

export {
  folderSwitchState,
  setFolderRight,
  type AccessEditorHost,
  type FolderRight,
  type ServerRight,
  type SwitchState,
} from "./access-rights";

// Builds the section into `container`; returns its dispose function. `id` is the saved
// server's id, or the server folder's id.
export function createServerAccessTable(container: HTMLElement, id: string, isFolder: boolean, editorHost?: AccessEditorHost): () => void {
  const section = makeElement("section", "codex-bookmark-access");
  const status = makeElement("p", "settings-error");
  status.setAttribute("role", "status");
  container.append(section);
  const table: AccessTableState = { busy: false, loaded: false, disposed: false };

  const members = (): ServerRecord[] => readServers().servers.filter((server) => server.folderId === id);
  const switchFor = (right: string): HTMLInputElement | undefined =>
    [...section.querySelectorAll<HTMLInputElement>("input[data-right]")].find((box) => box.dataset.right === right);
  const focusSwitch = (right: string): void => switchFor(right)?.focus();

  const effects = createAccessEffects({ id, table, section, status, members, draw: () => draw(), focusSwitch });
  const reorderable = bindReorder({ table, section, members, move: (serverId, beforeId) => effects.move(serverId, beforeId) });
  const draw = createAccessRender({
    id,
    isFolder,
    editorHost,
    table,
    section,
    status,
    change: (rowId, right, ticked) => effects.change(rowId, right, ticked),
    reorderable,
    focusSwitch,
  });

  const stops = [onCodexChange(draw), onLanguageChange(draw), subscribeServers(draw)];
  policyListeners.add(draw);
  draw();
  refreshCodexPolicy().then(
    () => {
      table.loaded = true;
      draw();
    },
    () => {
      status.textContent = translate("codexError");
      draw();
    },
  );
  return () => {
    table.disposed = true;
    for (const stop of stops) stop();
    policyListeners.delete(draw);
    section.remove();
  };
}
