// What start-up uses of the settings page.
export { initializeSettingsPage, CODEX_SETTINGS, type SettingsPage } from "./settings-page";
export { SETTINGS_SECTIONS } from "./sections";
export type { SettingsSectionModule, SettingsSectionEntry } from "./section-types";
