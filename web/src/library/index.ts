// What the other regions of the page use of the libraries.
export * from "./records";
export * from "./validation";
export * from "./record-operations";
export type * from "./secret-types";
export { applyAuthorizationAction, applyCommandAction, applyServerAction, type LibraryAction } from "./actions";
export { addCommandForServer, updateCommandIfUnchanged, type PublishedCommand } from "./agent-commands";
