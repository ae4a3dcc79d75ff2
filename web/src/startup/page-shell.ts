// The fixed skeleton of every window's page. The other regions find their
// elements by these ids and classes; the stylesheet gives them their look.
import { translate, type TranslationKey } from "../i18n";
import { iconMarkup, type IconName } from "../widgets/core/icons";

interface ButtonSpec {
  id: string;
  className?: string;
  label?: TranslationKey; // written now, as aria-label and title
  i18nLabel?: TranslationKey; // kept up to date by applyTranslatedAttributes
  controls?: string;
  expanded?: boolean;
  icon?: IconName;
  hidden?: boolean;
}

function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attributes: Record<string, string> = {},
  children: Node[] = [],
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  node.append(...children);
  return node;
}

function button(spec: ButtonSpec): HTMLButtonElement {
  const node = element("button", { type: "button", id: spec.id, class: spec.className ?? "toolbar-button" });
  if (spec.label) {
    const text = translate(spec.label);
    node.setAttribute("aria-label", text);
    node.title = text;
  }
  if (spec.i18nLabel) node.dataset.i18nLabel = spec.i18nLabel;
  if (spec.controls) node.setAttribute("aria-controls", spec.controls);
  if (spec.expanded !== undefined) node.setAttribute("aria-expanded", String(spec.expanded));
  if (spec.icon) node.innerHTML = iconMarkup(spec.icon);
  if (spec.hidden) node.hidden = true;
  return node;
}

// Window drag regions cover their descendants; buttons inside them stay buttons.
function drag<T extends HTMLElement>(node: T): T {
  node.setAttribute("data-drag-region", "");
  return node;
}

function titlebar(): HTMLElement {
  const sidebarSwitch = element("div", { class: "sidebar-switch", role: "group", "data-i18n-label": "leftSidebar" }, [
    button({ id: "toggle-left-sidebar", label: "showLeftSidebar", controls: "servers-sidebar", expanded: false, icon: "servers" }),
    button({ id: "toggle-authorizations-sidebar", controls: "authorizations-sidebar", expanded: false, icon: "authorizations" }),
    button({ id: "toggle-vpn-sidebar", controls: "vpn-sidebar", expanded: false, icon: "vpn" }),
  ]);
  const leading = drag(
    element("div", { class: "titlebar-leading" }, [
      element("div", { class: "native-controls-space", "aria-hidden": "true" }),
      sidebarSwitch,
      button({ id: "lock-application" }),
      button({ id: "update-available", className: "toolbar-button update-available", icon: "update", hidden: true }),
    ]),
  );
  const tabsAndAdd = drag(
    element("div", { class: "tabs-and-add" }, [
      element("div", { id: "terminal-tabs", class: "terminal-tabs", role: "tablist", "data-i18n-label": "tabs" }),
      button({ id: "new-terminal", className: "toolbar-button new-terminal", i18nLabel: "newTerminal", icon: "plus" }),
    ]),
  );
  const trailing = drag(
    element("div", { class: "titlebar-trailing" }, [
      button({ id: "toggle-status-bar", label: "showStatusBar", controls: "status-bar", expanded: false, icon: "statusBar" }),
      button({ id: "toggle-right-sidebar", label: "showRightSidebar", controls: "right-sidebar", expanded: false, icon: "commands" }),
      button({ id: "open-settings", className: "toolbar-button settings-button", i18nLabel: "settings", controls: "settings-page", icon: "settings" }),
    ]),
  );
  return drag(
    element("header", { class: "titlebar" }, [
      leading,
      tabsAndAdd,
      element("div", { class: "titlebar-spacer", "aria-hidden": "true" }),
      trailing,
    ]),
  );
}

function libraryPanel(id: string, labelKey: TranslationKey, hidden: boolean): HTMLElement {
  const panel = element("section", { id, class: "library-panel", "data-i18n-label": labelKey });
  panel.hidden = hidden;
  return panel;
}

function workspace(): HTMLElement {
  const left = element("aside", { id: "left-sidebar", class: "sidebar" }, [
    libraryPanel("servers-sidebar", "serversPanelTitle", false),
    libraryPanel("authorizations-sidebar", "authorizationsPanelTitle", true),
    libraryPanel("vpn-sidebar", "vpnPanelTitle", true),
  ]);
  left.hidden = true;
  const settings = element("section", { id: "settings-page", class: "settings-page" });
  settings.hidden = true;
  const panel = element("main", { id: "terminal-panel", class: "terminal-panel", role: "tabpanel", tabindex: "-1" }, [
    element("div", { id: "tab-pages", class: "tab-pages" }),
    settings,
  ]);
  const right = element("aside", { id: "right-sidebar", class: "sidebar", "data-i18n-label": "rightSidebar" });
  right.hidden = true;
  const logToggle = element("button", { type: "button", id: "toggle-connection-log", "aria-expanded": "false" });
  logToggle.hidden = true;
  const status = element("footer", { id: "status-bar", class: "status-bar", "data-i18n-label": "statusBar" }, [
    element("span", { "data-i18n-text": "noConnection" }),
    logToggle,
  ]);
  status.hidden = true;
  // The right sidebar comes before the panel in the document, though it is drawn to the panel's
  // right: Tab inside a terminal goes to the shell, so forward Tab must reach the sidebar first.
  return element("div", { class: "workspace" }, [left, right, panel, status]);
}

export function renderPageShell(): void {
  const app = document.getElementById("app");
  if (!app) throw new Error("The page has no #app element.");
  const notice = element("div", { id: "tab-notification", class: "tab-notification", role: "alert" });
  notice.hidden = true;
  app.replaceChildren(titlebar(), workspace(), notice);
}

export function applyTranslatedAttributes(root: ParentNode = document): void {
  for (const node of Array.from(root.querySelectorAll<HTMLElement>("[data-i18n-label]"))) {
    const text = translate(node.dataset.i18nLabel as TranslationKey);
    node.setAttribute("aria-label", text);
    if (node instanceof HTMLButtonElement) node.title = text;
  }
  for (const node of Array.from(root.querySelectorAll<HTMLElement>("[data-i18n-text]"))) {
    node.textContent = translate(node.dataset.i18nText as TranslationKey);
  }
}
