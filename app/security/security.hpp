// The security state around the vault and the vault-access guard.
#pragma once

#include <functional>

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "kestrovan/support/result.hpp"

namespace kestrovan::security {

// First step of the set-up hook: opens the vault and registers the security state.
// A failure to open stays recorded in that state; start-up goes on.
void setup(App& app);

// Runs `work` when the vault is usable, open, unlocked and no restore is pending;
// otherwise answers the guard's refusal.
support::Status with_access(App& app, const std::function<void()>& work);

// The security commands.
void register_commands(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::security
