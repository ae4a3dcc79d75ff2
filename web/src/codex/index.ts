// The agent integration on the page: the bridge state, the handler it hands the tab
// strip, the settings section and the access table of the server and folder editors.
export { initializeCodex, onCodexPrivacyReset } from "./integration";
export { initializeCodexSettings } from "./settings-section";
export {
  codexAccess,
  codexEnabled,
  codexShared,
  codexState,
  onCodexChange,
  publishCodexTerminal,
  refreshCodexState,
  type CodexState,
  type ShareRecord,
} from "./state";
export { codexActivity, codexError, copySharePrompt, sharePrompt, sharesPrompt } from "./texts";
export { codexPolicy, effectiveAccess, policyListeners, refreshCodexPolicy, withPolicyLock, type CodexPolicy } from "./policy-cache";
export { createCodexPermissions, setCodexCatalogPublisher } from "./permissions";
export { createServerAccessTable, type AccessEditorHost } from "./access-table";
