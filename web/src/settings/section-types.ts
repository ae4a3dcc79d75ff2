// What the settings page and its sections share: the section names, the context a
// section is given and the event that tells it when it is shown. A leaf: the
// sections import it, so it imports none of them.
import type { TranslationKey } from "../i18n";
import type { TabManager } from "../tabs/core/tab-manager-types";

export type SettingsTabs = Pick<TabManager, "openSettings"> &
  Partial<Pick<TabManager, "getTabs" | "onChange" | "closeForUpdate">>;

export type SettingsSectionName = "general" | "terminal" | "codex" | "security" | "transfer" | "updates";

// What a section may use of the page around it.
export interface SectionContext {
  tabs: SettingsTabs;
  page: HTMLElement;
  show(name: SettingsSectionName): void;
}

export type SettingsSectionModule = (container: HTMLElement, context: SectionContext) => () => void;

export interface SettingsSectionEntry {
  name: SettingsSectionName;
  title: TranslationKey;
  build?: SettingsSectionModule;
}

// Sent on a section's element whenever it is shown or hidden; detail: shown.
export const SECTION_VISIBILITY = "settings-section-visibility";
