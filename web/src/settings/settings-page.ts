// The settings page of a window: the navigation and the sections, built once,
// and the ways that open it (the title-bar button, the native menu's event and
// the window events that ask for a given section).
import { onLanguageChange, translate } from "../i18n";
import { EVENTS, currentWindow, isInsideShell } from "../platform";
import { isLocked, SECURITY_SETTINGS } from "../security";
import { makeElement } from "../widgets/elements";
import {
  SECTION_VISIBILITY,
  type SettingsTabs,
  type SettingsSectionEntry,
  type SettingsSectionName,
} from "./section-types";
import { CONTENT_ORDER, SETTINGS_SECTIONS } from "./sections";

export const CODEX_SETTINGS = "kestrovan:codex-settings";

interface BuiltSection {
  entry: SettingsSectionEntry;
  link: HTMLButtonElement;
  element: HTMLElement;
}

export interface SettingsPage {
  show(name: SettingsSectionName): void;
  current(): SettingsSectionName;
}

export async function initializeSettingsPage(
  tabs: SettingsTabs,
  sections: readonly SettingsSectionEntry[] = SETTINGS_SECTIONS,
): Promise<SettingsPage> {
  const page = document.getElementById("settings-page");
  if (!page) throw new Error("The page has no settings element.");
  const navigation = makeElement("nav", "settings-navigation");
  const navigationTitle = makeElement("h1", "settings-navigation-title");
  navigation.append(navigationTitle);
  const content = makeElement("div", "settings-content");
  page.replaceChildren(navigation, content);

  const built: BuiltSection[] = [];
  for (const entry of sections) {
    if (!entry.build) continue;
    const element = makeElement("section", "settings-section");
    element.id = `settings-${entry.name}`;
    element.hidden = true;
    const link = makeElement("button", "");
    link.type = "button";
    link.id = `settings-${entry.name}-link`;
    link.setAttribute("aria-controls", element.id);
    link.addEventListener("click", () => show(entry.name));
    navigation.append(link);
    built.push({ entry, link, element });
  }
  const byOrder = (name: SettingsSectionName): number => CONTENT_ORDER.indexOf(name);
  content.append(...[...built].sort((a, b) => byOrder(a.entry.name) - byOrder(b.entry.name)).map((item) => item.element));
  const context = { tabs, page, show: (name: SettingsSectionName) => show(name) };
  for (const item of built) item.entry.build?.(item.element, context);

  let current: SettingsSectionName = built[0]?.entry.name ?? "general";

  function show(name: SettingsSectionName): void {
    if (!built.some((item) => item.entry.name === name)) return;
    current = name;
    for (const item of built) {
      const shown = item.entry.name === name;
      if (shown) item.link.setAttribute("aria-current", "page");
      else item.link.removeAttribute("aria-current");
      const changed = item.element.hidden === shown;
      item.element.hidden = !shown;
      if (changed) item.element.dispatchEvent(new CustomEvent(SECTION_VISIBILITY, { detail: shown }));
    }
  }

  function render(): void {
    navigation.setAttribute("aria-label", translate("settingsSections"));
    navigationTitle.textContent = translate("settings");
    for (const item of built) item.link.textContent = translate(item.entry.title);
  }

  const openAt = (name: SettingsSectionName): void => {
    if (isLocked()) return;
    tabs.openSettings();
    show(name);
  };

  window.addEventListener(SECURITY_SETTINGS, () => openAt("security"));
  window.addEventListener(CODEX_SETTINGS, () => openAt("codex"));
  document.getElementById("open-settings")?.addEventListener("click", () => tabs.openSettings());
  page.addEventListener("settings-tab-closed", () => show(built[0]?.entry.name ?? "general"));
  if (isInsideShell()) {
    await currentWindow().listen(EVENTS.openSettings, () => {
      if (!isLocked()) tabs.openSettings();
    });
  }
  onLanguageChange(render);
  render();
  show(current);
  return { show, current: () => current };
}
