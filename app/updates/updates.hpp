// The update service.
#pragma once

#include <asio/awaitable.hpp>

#include "core/app.hpp"

namespace kestrovan::updates {

// Third step of the set-up hook: registers the update state and its periodic task.
void setup(App& app);

// Checks for an update only when a check is due.
asio::awaitable<void> refresh_if_due(App& app);

}  // namespace kestrovan::updates
