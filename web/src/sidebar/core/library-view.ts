// The command-shaped view of a library that the sidebar draws.
import type { CommandLibrary, CommandRecord } from "../../library/core/records";

export type LibraryView = CommandLibrary;
export type LibraryItem = CommandRecord;
