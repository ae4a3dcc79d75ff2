// The options a library hands to `createLibrarySidebar`, and the command-shaped
// view of the library the sidebar draws.
import type { TranslationKey } from "../i18n";
import type { LibraryAction } from "../library";
import type { LibraryItem, LibraryView } from "./core/library-view";
import type { ActionRecord, ItemScope } from "./core/sidebar-rows";

export type { LibraryItem, LibraryView } from "./core/library-view";

export type { ActionRecord, ItemScope } from "./core/sidebar-rows";

export interface FolderScope {
  activeServer(): string | undefined;
  activeServerFolder(): string | undefined;
  folders(): Array<{ id: string; name: string }>;
  servers(): Array<{ id: string; name: string }>;
}

export type MessageSlot =
  | "searchCommands"
  | "showAllCommandFolders"
  | "collapseAllFolders"
  | "expandAllFolders"
  | "newCommandFolder"
  | "addFolderShort"
  | "editCommandFolder"
  | "newSavedCommand"
  | "uncategorizedCommands"
  | "emptyCommandFolder"
  | "noMatchingCommands"
  | "commandMoveHint"
  | "commandActions"
  | "folderActions"
  | "editSavedCommand"
  | "duplicateCommand"
  | "moveCommandUp"
  | "moveCommandDown"
  | "deleteSavedCommand"
  | "deleteCommandFolder"
  | "deleteCommandPrompt"
  | "deleteFolderPrompt"
  | "cancelCommand"
  | "saveCommand"
  | "folderName"
  | "folderNameRequired"
  | "commandFolderServer"
  | "commandFolderServerHint"
  | "commandFolderGlobal"
  | "commandFolderServerMissing"
  | "executeCommand"
  | "commandPreviewNeedsConnection"
  | "commandText"
  | "commandMissing"
  | "commandStorageError"
  | "secretsNotRemoved";

export interface LibrarySidebarOptions {
  sidebarId: string;
  title: TranslationKey;
  read(): LibraryView;
  save(action: LibraryAction): Promise<LibraryView>;
  subscribe(callback: () => void): unknown;
  editItem(itemId: string | undefined, folderId: string | null): void;
  editFolder?(folderId?: string): void;
  duplicateItem?(itemId: string): Promise<unknown>;
  actions?(item: LibraryItem, view: LibraryView, scope: ItemScope): ActionRecord[];
  allowDuplicate?: boolean;
  messages?: Partial<Record<MessageSlot | TranslationKey, TranslationKey>>;
  serverRows?: boolean;
  previewCommands?: boolean;
  folderScope?: FolderScope;
  decorateItem?(item: LibraryItem, row: HTMLElement): void;
  onRender?(): void;
  onContextChange?(callback: () => void): unknown;
}
