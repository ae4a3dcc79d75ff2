// What start-up and the other regions use of the editor pages.
export { initializeEditors, registerEditorBuilder } from "./editor-host";
export { configureServerEditor, type ServerEditorServices, type WireGuardChoice } from "./server-editor-services";
export { EditorFrame } from "./editor-frame";
export type { EditorPage, EditorPageBuilder } from "./editor-types";
