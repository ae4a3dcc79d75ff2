// The Updates section, loaded as its own module when the settings page is built.
import { loadModule } from "../modules/module-loader";
import type { SectionContext } from "./section-types";

export function initializeUpdatesSettings(container: HTMLElement, context: SectionContext): () => void {
  const { tabs } = context;
  void loadModule("updates").then((updates) =>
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
  );
  // The section lives as long as the page.
  return () => undefined;
}
