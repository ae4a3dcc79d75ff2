// What start-up and the other regions use of the WireGuard profile list.
export {
  initializeWireGuard,
  onWireGuardChange,
  organizeWireGuard,
  reloadWireGuard,
  wireGuardFolders,
  wireGuardProfiles,
  wireGuardRows,
} from "./profile-list";
export { wireGuardError } from "./core/profile-records";
