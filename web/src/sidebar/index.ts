// What the library regions use to draw their sidebars.
export { createLibrarySidebar } from "./library-sidebar";
export type { ActionRecord, FolderScope, ItemScope, LibraryItem, LibrarySidebarOptions, LibraryView, MessageSlot } from "./sidebar-types";
