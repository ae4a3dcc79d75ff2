#include "shell/shell.hpp"

namespace kestrovan::shell {

support::Status setup(App&) {
    return {};
}

void window_event(App&, const platform::WindowEvent&) {}

void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    // Shows and focuses the calling window once its page has finished starting.
    dispatcher.add_sync("window_ready", [&app](platform::Call& call) -> dispatch::Reply {
        if (auto shown = app.shell().show_window(call.window); !shown)
            return support::fail(shown.error());
        if (auto focused = app.shell().focus_window(call.window); !focused)
            return support::fail(focused.error());
        return dispatch::Value(nullptr);
    });
}

}  // namespace kestrovan::shell
