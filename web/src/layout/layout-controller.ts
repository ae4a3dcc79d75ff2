// Keeps one window's layout: draws it into the page shell, saves it, keeps the
// native View menu's check marks in step and follows the window's full screen.
import { onLanguageChange, translate } from "../i18n";
import { EVENTS, currentWindow, invoke, isInsideShell } from "../platform";
import { detach } from "../support/detach";
import { enqueueMenuCall } from "../support/menu-chain";
import {
  LAYOUT_IMPORTED,
  SETTINGS_SAVED,
  SHOW_SERVERS,
  SHOW_VPN,
  SIDEBAR_MODE_CHANGED,
  dispatchWindowEvent,
} from "../support/events";
import { withWebLock } from "../support/web-lock";
import {
  LAYOUT_STORAGE_KEY,
  copyLayout,
  defaultLayout,
  isLayoutPart,
  parseStoredLayout,
  validateLayout,
  type LayoutPart,
  type LayoutRecord,
  type LeftSidebarMode,
} from "./core/layout-record";
import { MODE_TABLE, PART_TABLE } from "./core/layout-tables";

function byId(id: string): HTMLElement | null {
  return document.getElementById(id);
}

function label(element: HTMLElement, text: string): void {
  element.title = text;
  element.setAttribute("aria-label", text);
}

function readStoredLayout(): LayoutRecord {
  try {
    return parseStoredLayout(localStorage.getItem(LAYOUT_STORAGE_KEY));
  } catch {
    return defaultLayout();
  }
}

// The page's one controller, once started.
let started: LayoutController | undefined;

export function initializeLayout(incoming?: LayoutRecord): Promise<() => LayoutRecord> {
  const controller = new LayoutController(incoming ? copyLayout(incoming) : readStoredLayout());
  started = controller;
  return controller.start();
}

// A window made ahead of need takes the layout of the tab moved into it, as a window opened
// for that tab starts with it; like that one, it is not saved.
export function adoptLayout(layout: LayoutRecord): void {
  started?.adopt(layout);
}

class LayoutController {
  private fullscreenQuestion = 0;

  constructor(private layout: LayoutRecord) {}

  async start(): Promise<() => LayoutRecord> {
    window.addEventListener(SHOW_SERVERS, () => this.chooseMode("servers", true));
    if (isInsideShell()) {
      const shellWindow = currentWindow();
      await shellWindow.onResized(() => detach(this.updateFullscreen(), "Unable to update the full-screen state"));
      await this.updateFullscreen();
      await shellWindow.listen<unknown>(EVENTS.layoutToggle, ({ payload }) => {
        if (isLayoutPart(payload)) this.toggle(payload);
      });
    }
    byId("toggle-right-sidebar")?.addEventListener("click", () => this.toggle("rightSidebar"));
    byId("toggle-status-bar")?.addEventListener("click", () => this.toggle("statusBar"));
    for (const entry of MODE_TABLE) {
      byId(entry.button)?.addEventListener("click", () => this.chooseMode(entry.mode, false));
    }
    window.addEventListener(SHOW_VPN, () => this.chooseMode("vpn", true));
    window.addEventListener(LAYOUT_IMPORTED, () => this.importStored());
    onLanguageChange(() => this.redraw());
    this.redraw();
    return () => copyLayout(this.layout);
  }

  adopt(layout: LayoutRecord): void {
    this.layout = copyLayout(layout);
    this.redraw();
  }

  private toggle(part: LayoutPart): void {
    this.layout[part] = !this.layout[part];
    this.redraw();
    this.save();
  }

  // The button of the list already shown closes or reopens the sidebar; another
  // list's button switches to it and opens the sidebar.
  private chooseMode(mode: LeftSidebarMode, forced: boolean): void {
    const same = (this.layout.leftSidebarMode ?? "servers") === mode;
    this.layout.leftSidebarMode = mode;
    this.layout.leftSidebar = forced || !same ? true : !this.layout.leftSidebar;
    this.redraw();
    this.save();
  }

  private importStored(): void {
    try {
      const imported = validateLayout(JSON.parse(localStorage.getItem(LAYOUT_STORAGE_KEY) ?? "null"));
      this.layout = { ...this.layout, ...imported };
    } catch {
      return;
    }
    this.redraw();
  }

  private redraw(): void {
    const layout = this.layout;
    for (const entry of PART_TABLE) {
      const on = layout[entry.part];
      const element = byId(entry.element);
      const button = byId(entry.button);
      if (element) {
        const focused = document.activeElement;
        if (!on && button && focused && focused !== document.body && element.contains(focused)) button.focus();
        element.hidden = !on;
      }
      if (button) {
        button.setAttribute("aria-expanded", String(on));
        button.classList.toggle("selected", on);
        label(button, translate(on ? entry.onLabel : entry.offLabel));
      }
    }
    const mode = layout.leftSidebarMode ?? "servers";
    for (const entry of MODE_TABLE) {
      const list = byId(entry.list);
      if (list) list.hidden = entry.mode !== mode;
    }
    for (const entry of MODE_TABLE) {
      const button = byId(entry.button);
      if (!button) continue;
      const pressed = layout.leftSidebar && entry.mode === mode;
      button.classList.toggle("selected", pressed);
      button.setAttribute("aria-pressed", String(pressed));
      button.setAttribute("aria-expanded", String(pressed));
      label(button, translate(pressed ? entry.onLabel : entry.offLabel));
    }
    dispatchWindowEvent(SIDEBAR_MODE_CHANGED);
    this.syncViewMenu();
    // The tab strip's width has changed.
    const selectedTab = document.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]');
    if (selectedTab && typeof selectedTab.scrollIntoView === "function") {
      selectedTab.scrollIntoView({ block: "nearest", inline: "nearest" });
    }
  }

  private save(): void {
    const text = JSON.stringify(this.layout);
    withWebLock(LAYOUT_STORAGE_KEY, () => {
      localStorage.setItem(LAYOUT_STORAGE_KEY, text);
      dispatchWindowEvent(SETTINGS_SAVED);
    }).catch(() => undefined);
  }

  private syncViewMenu(): void {
    if (!isInsideShell()) return;
    const layout = copyLayout(this.layout);
    enqueueMenuCall(() => invoke("sync_layout_menu", { layout }), "Unable to sync the View menu").catch(
      () => undefined,
    );
  }

  // Only the answer to the question asked last is applied.
  private async updateFullscreen(): Promise<void> {
    const question = ++this.fullscreenQuestion;
    let fullscreen: boolean;
    try {
      fullscreen = await currentWindow().isFullscreen();
    } catch {
      return;
    }
    if (question !== this.fullscreenQuestion) return;
    document.documentElement.classList.toggle("native-fullscreen", fullscreen);
  }
}
