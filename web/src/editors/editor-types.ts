// The contract between the editor host and the pages it keeps.
import type { TabRecord } from "../tabs/core/tab-record";
import type { TabManager } from "../tabs/core/tab-manager-types";

export interface EditorPage {
  node: HTMLElement;
  translate(): void;
  refreshTitle(): void;
  refreshFolders(): void;
  hideSuggestions(): void;
  dispose(): void;
}

export type EditorPageBuilder = (tab: TabRecord, tabs: TabManager, container: HTMLElement) => EditorPage;
