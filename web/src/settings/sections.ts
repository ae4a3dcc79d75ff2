// The sections of the settings page, in the order of its navigation. A section
// is a module that fills its element and answers a function that ends it; one
// without a module yet is left out of the page. Adding a section is giving its
// line a `build`.
import { initializeCodexSettings } from "../codex/settings-section";
import { initializeAppLockSettings } from "./app-lock-section";
import { initializeLanguageSettings } from "./language-section";
import type { SettingsSectionEntry, SettingsSectionName } from "./section-types";
import { initializeTerminalSettings } from "./terminal-section";
import { initializeTransferSettings } from "./transfer-entry";
import { initializeUpdatesSettings } from "./updates-entry";

export const SETTINGS_SECTIONS: readonly SettingsSectionEntry[] = [
  { name: "general", title: "generalSettings", build: initializeLanguageSettings },
  { name: "terminal", title: "terminalSettings", build: initializeTerminalSettings },
  { name: "codex", title: "codexTitle", build: initializeCodexSettings },
  { name: "security", title: "securitySettings", build: initializeAppLockSettings },
  { name: "transfer", title: "transferTitle", build: initializeTransferSettings },
  { name: "updates", title: "updatesTitle", build: initializeUpdatesSettings },
];

// Where the sections stand in the content, which differs from the navigation.
export const CONTENT_ORDER: readonly SettingsSectionName[] = ["general", "updates", "security", "terminal", "codex", "transfer"];
