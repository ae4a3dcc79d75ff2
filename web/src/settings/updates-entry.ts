// The Updates section, loaded as its own module when the settings page is built.
// A module that fails to load leaves the section with a message instead of blank.
import { onLanguageChange, translate } from "../i18n";
import { loadModule } from "../support/module-loader";
import { EVENTS, currentWindow, isInsideShell } from "../platform";
import { detach } from "../support/detach";
import { makeElement } from "../widgets/elements";
import type { SectionContext } from "./section-types";

function showLoadFailure(container: HTMLElement): void {
  const title = makeElement("h1");
  const message = makeElement("p", "settings-error");
  const render = (): void => {
    title.textContent = translate("updatesTitle");
    message.textContent = translate("updatesLoadError");
  };
  container.replaceChildren(title, message);
  render();
  onLanguageChange(render);
}

// The menu's update actions, heard from the start and held until the section takes them:
// a "Check for Updates…" chosen while the module still loads is not lost.
function heldUpdateActions(): (handler: (action: string) => void) => void {
  const held: string[] = [];
  let deliver: ((action: string) => void) | undefined;
  if (isInsideShell()) {
    detach(
      currentWindow().listen<string>(EVENTS.updateAction, (event) => {
        if (deliver) deliver(event.payload);
        else held.push(event.payload);
      }),
      "Unable to listen for update actions",
    );
  }
  return (handler) => {
    deliver = handler;
    for (const action of held.splice(0)) handler(action);
  };
}

export function initializeUpdatesSettings(container: HTMLElement, context: SectionContext): () => void {
  const { tabs } = context;
  const actions = heldUpdateActions();
  loadModule("updates")
    .then((updates) =>
      updates.initializeUpdates(
        container,
        {
          getTabs: () => tabs.getTabs?.() ?? [],
          onChange: (callback) => tabs.onChange?.(callback) ?? (() => undefined),
          closeForUpdate: () => tabs.closeForUpdate?.(),
        },
        () => {
          tabs.openSettings();
          context.show("updates");
        },
        actions,
      ),
    )
    .catch((error: unknown) => {
      console.error("Unable to load the updates section", error);
      showLoadFailure(container);
    });
  // The section lives as long as the page.
  return () => undefined;
}
