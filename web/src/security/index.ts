// What the other regions of the page use of the security state.
export {
  acceptSecurityStatus,
  applySecurityStatus,
  callSecurityCommand,
  isLocked,
  lockEpoch,
  onSecurityChange,
  securityState,
  type SecurityStatus,
} from "./security-state";
export { securityErrorKey, securityErrorText } from "./core/error-texts";
export { initializeLockScreen, SECURITY_SETTINGS } from "./lock-screen";
export { storedDataTooLargeText } from "./core/texts";
