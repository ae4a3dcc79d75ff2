// What start-up uses of the settings page.
export { initializeSettingsPage, CODEX_SETTINGS, type SettingsPage } from "./settings-page";
export { SETTINGS_SECTIONS, type SettingsSectionModule, type SettingsSectionEntry } from "./sections";
