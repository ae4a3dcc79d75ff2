// Gives a session page its terminal view: the spare view made ahead of need when there is
// one, else a new one. A view that arrives after its attempt ended is disposed of.
import { traceMark } from "../platform";
import { attemptCurrent } from "./core/page-rules";
import type { PageState } from "./page-state";
import { prepareSpareView, takeSpareViewWhenMade, type ViewHooks } from "./spare-view";
import { loadTerminalView } from "./terminal-loader";
import type { TerminalView } from "../terminal/view";

export interface ViewAttachHost {
  state: PageState;
  mount: HTMLElement;
  // The appearance was applied: the terminal is fitted again.
  fit(): void;
  appearanceError(): void;
  attach(view: TerminalView): void;
}

function cancelled(): Error {
  return new Error("Terminal initialization cancelled.");
}

export function createViewAttach(host: ViewAttachHost): (generation: number) => Promise<void> {
  const { state } = host;
  return async (generation) => {
    if (state.view) return;
    const hooks: ViewHooks = {
      applied: () => host.fit(),
      error: () => {
        if (state.disposed) return;
        if (state.view || generation === state.core.generation) host.appearanceError();
      },
    };
    let view = await takeSpareViewWhenMade(host.mount, hooks);
    const taken = view !== undefined;
    if (view && (!attemptCurrent(state, generation) || state.view)) {
      view.dispose();
      if (state.view) return;
      throw cancelled();
    }
    if (!view) {
      const factory = await loadTerminalView();
      if (!attemptCurrent(state, generation)) throw cancelled();
      view = await factory(host.mount, hooks.applied, hooks.error);
      if (!attemptCurrent(state, generation)) {
        view.dispose();
        throw cancelled();
      }
    }
    traceMark("view_taken", taken ? 1 : 0);
    state.view = view;
    host.attach(view);
    prepareSpareView();
  };
}
