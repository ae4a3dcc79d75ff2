// The updates section of the settings page; loaded when the settings page is built.
export const available = true;
export { initializeUpdates } from "../updates/updates-section";
