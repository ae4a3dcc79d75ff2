// The update service: automatic and manual checks of the signed release feed, the
// download with throttled progress and its signature check, and the install that swaps
// the application folder and starts the new version once this process has gone.
#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <string>

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "kestrovan/support/result.hpp"
#include "updates/settings.hpp"

namespace kestrovan::updates {

struct Status;

// Registers the state (running version, `settings`) without starting anything;
// `on_published` runs after every published change (the About panel's refresh).
void manage(App& app, Settings settings, std::function<void(const Status&)> on_published = {});
struct ShellView;

// Set-up hook: the state with the build's settings, and the periodic check task.
void setup(App& app, std::function<void(const Status&)> on_published, ShellView shell);

// Run when a window gains focus: an automatic check whose answer is dropped.
asio::awaitable<void> refresh_if_due(App& app);

// One check; `manual` checks are always due. Skips (success) while a package is held.
asio::awaitable<support::Status> check(App& app, bool manual);
// Fetches and verifies the release the last check found.
asio::awaitable<support::Status> download(App& app);
// Installs the verified package and relaunches; the answer reaches the page only on
// failure or just before this process exits.
asio::awaitable<support::Status> install(App& app, std::string window, bool close_tabs);

void register_commands(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::updates
