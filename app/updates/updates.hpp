// The update service. Not built yet: there is no update state, no periodic task and no
// check; both calls do nothing.
#pragma once

#include <asio/awaitable.hpp>

#include "core/app.hpp"

namespace kestrovan::updates {

// Third step of the set-up hook; registers nothing yet.
void setup(App& app);

// Run when a window gains focus; no check is ever due yet.
asio::awaitable<void> refresh_if_due(App& app);

}  // namespace kestrovan::updates
