// What the tab manager offers to the other regions of the page.
import type { ConnectionSettings } from "../../library/core/records";
import type { CodexTabHandler } from "./codex-entries";
import type { EditorType, SessionTransfer, TabRecord } from "./tab-record";
import type { TypedSecrets } from "./typed-secrets";

export type { TypedSecrets };

export type ConnectRequestHandler = (tabId: string, secrets?: TypedSecrets) => void;
export type DuplicateHandler = (sourceId: string, copyId: string) => Promise<void>;

export interface TransferHandler {
  prepare(tabId: string): Promise<SessionTransfer | undefined>;
  restore(tabId: string): Promise<void>;
  resume(tabId: string): Promise<void> | void;
}

export type EditorTransferGuard = () => boolean | Promise<boolean>;

export interface TabManager {
  getTabs(): TabRecord[];
  getActive(): TabRecord | undefined;
  select(tabId: string): void;
  close(tabId: string, force?: boolean): Promise<void>;
  closeOthers(tabId: string, force?: boolean): Promise<void>;
  // With `newWindow` the copy then moves to a new window and the tab active before is selected again.
  duplicate(tabId: string, newWindow?: boolean): Promise<void>;
  setTitle(tabId: string, title: string | null): void;
  onChange(callback: () => void): () => void;
  openSettings(): void;
  openEditor(type: EditorType, recordId?: string, folderId?: string | null): void;
  openServer(serverId: string, newTab: boolean, codexOperationId?: string): string | undefined;
  openCodexConnection(codexOperationId: string): string | undefined;
  connectEditor(tabId: string, fields: unknown, saved: boolean, secrets?: TypedSecrets): void;
  editConnection(tabId: string, settings: ConnectionSettings): void;
  onConnectRequest(handler: ConnectRequestHandler): void;
  setSessionActive(tabId: string, active: boolean): void;
  isSessionActive(tabId: string): boolean;
  setDuplicateHandler(handler: DuplicateHandler): void;
  setTransferHandler(handler: TransferHandler): void;
  setEditorTransferGuard(tabId: string, guard?: EditorTransferGuard): void;
  setCodexHandler(handler: CodexTabHandler): void;
  refreshCodex(): void;
  closeForUpdate(): void;
  // Settles once the strip's bounds have been reported.
  readonly ready: Promise<void>;
}
