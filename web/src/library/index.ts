// What the other regions of the page use of the libraries.
export * from "./core/records";
export * from "./core/validation";
export * from "./core/record-operations";
export type * from "./core/secret-types";
export { applyAuthorizationAction, applyCommandAction, applyServerAction, type LibraryAction } from "./core/actions";
export { updateCommandIfUnchanged, type PublishedCommand } from "./core/agent-commands";
export { addCommandForServer } from "./agent-commands";
export { mergeCommandLibraries, mergeServerLibraries } from "./core/merge";
