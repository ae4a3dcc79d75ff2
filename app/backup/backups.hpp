// Backups and restores: the opened backup waiting to be restored, if any.
#pragma once

#include "core/app.hpp"
#include "core/dispatcher.hpp"

namespace kestrovan::backup {

struct Backups {};

// The backup commands that exist in this build.
void register_commands(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::backup
