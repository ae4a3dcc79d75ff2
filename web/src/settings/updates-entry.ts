// The Updates section, loaded as its own module when the settings page is built.
// A module that fails to load leaves the section with a message instead of blank.
import { onLanguageChange, translate } from "../i18n";
import { loadModule } from "../modules/module-loader";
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

export function initializeUpdatesSettings(container: HTMLElement, context: SectionContext): () => void {
  const { tabs } = context;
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
      ),
    )
    .catch((error: unknown) => {
      console.error("Unable to load the updates section", error);
      showLoadFailure(container);
    });
  // The section lives as long as the page.
  return () => undefined;
}
