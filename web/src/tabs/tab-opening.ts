// Opening tabs: the settings, an editor, a saved server or the agent's connection form,
// and a server editor's connection taken into its tab.
import { validateConnection } from "../library";
import type { ConnectRequestHandler, EditorTransferGuard, TabManager, TypedSecrets } from "./core/tab-manager-types";
import { codexConnectionTab, connectFromEditor } from "./core/tab-changes";
import type { TabList } from "./core/tab-list";
import type { EditorType } from "./core/tab-record";

export interface TabOpeningHost {
  list: TabList<EditorTransferGuard>;
  blocked(): boolean;
  activate(tabId: string): void;
  draw(moveFocus?: boolean): void;
  connectRequest: ConnectRequestHandler;
  newId(): string;
}

export type TabOpening = Pick<
  TabManager,
  "openSettings" | "openEditor" | "openServer" | "openCodexConnection" | "connectEditor" | "editConnection"
>;

export function createTabOpening(host: TabOpeningHost): TabOpening {
  const newId = (): string => host.newId();

  function openSettings(): void {
    if (host.blocked()) return;
    host.activate(host.list.placeSettings(newId));
  }

  function openEditor(type: EditorType, recordId?: string, folderId: string | null = null): void {
    if (host.blocked()) return;
    host.activate(host.list.placeEditor(type, recordId, folderId, newId));
  }

  function openServer(serverId: string, newTab: boolean, codexOperationId?: string): string | undefined {
    if (host.blocked()) return undefined;
    const target = host.list.placeServer(serverId, newTab, newId, codexOperationId);
    host.draw(true);
    host.connectRequest(target.id);
    return target.id;
  }

  function openCodexConnection(codexOperationId: string): string | undefined {
    if (host.blocked()) return undefined;
    const tab = codexConnectionTab(newId(), newId(), codexOperationId);
    host.list.add(tab);
    host.draw(true);
    return tab.id;
  }

  function connectEditor(tabId: string, fields: unknown, saved: boolean, secrets?: TypedSecrets): void {
    const tab = host.list.find(tabId);
    if (!tab || tab.editor?.type !== "server") return;
    connectFromEditor(tab, validateConnection(fields), saved);
    host.draw(tab.id === host.list.activeId);
    if (secrets) host.connectRequest(tab.id, secrets);
  }

  function editConnection(tabId: string, settings: Parameters<TabManager["editConnection"]>[1]): void {
    if (host.blocked()) return;
    const shown = host.list.placeConnectionEditor(tabId, settings, newId);
    if (shown !== undefined) host.activate(shown);
  }

  return { openSettings, openEditor, openServer, openCodexConnection, connectEditor, editConnection };
}
