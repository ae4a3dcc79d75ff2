// The page shown when the active tab has nothing to connect to.
import { translate } from "../i18n";
import { SHOW_SERVERS, dispatchWindowEvent } from "../support/events";
import type { TabManager } from "../tabs/core/tab-manager-types";
import { sessionServices } from "./session-services";

const PROMPT_GLYPH =
  '<svg viewBox="0 0 48 48" fill="none" stroke="currentColor" stroke-width="3" stroke-linecap="round" ' +
  'stroke-linejoin="round" aria-hidden="true"><path d="m12 16 10 8-10 8"/><path d="M26 34h12"/></svg>';

export interface EmptyPage {
  element: HTMLElement;
  render(): void;
}

export function createEmptyPage(container: HTMLElement, tabs: Pick<TabManager, "openEditor">): EmptyPage {
  const element = document.createElement("section");
  element.className = "session-empty";
  element.hidden = true;
  const glyph = document.createElement("div");
  glyph.className = "session-empty-glyph";
  glyph.innerHTML = PROMPT_GLYPH;
  const heading = document.createElement("h1");
  const hint = document.createElement("p");
  const actions = document.createElement("div");
  actions.className = "session-empty-actions";
  const choose = document.createElement("button");
  choose.type = "button";
  choose.addEventListener("click", () => dispatchWindowEvent(SHOW_SERVERS));
  const create = document.createElement("button");
  create.type = "button";
  create.addEventListener("click", () => tabs.openEditor("server"));
  actions.append(choose, create);
  element.append(glyph, heading, hint, actions);
  container.append(element);

  function render(): void {
    let hasServers = true;
    try {
      hasServers = sessionServices().readServers().servers.length > 0;
    } catch {
      hasServers = true;
    }
    heading.textContent = translate("serverNotSelected");
    hint.textContent = translate(hasServers ? "serverNotSelectedHint" : "firstServerHint");
    choose.textContent = translate("chooseServer");
    choose.hidden = !hasServers;
    choose.className = hasServers ? "command-button primary" : "command-button";
    create.textContent = translate("newServer");
    create.className = hasServers ? "command-button" : "command-button primary";
  }

  render();
  return { element, render };
}
