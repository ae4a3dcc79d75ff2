// Switching the agent integration on and off ("codex_configure"): on installs the skill
// file and the configuration entry; off first stops all agent work in the application
// (pending operations, every share, the switch) and then removes both files.
#pragma once

#include "core/app.hpp"
#include "kestrovan/support/result.hpp"

namespace kestrovan::codex {

// Runs inside the vault-access guard; the integration's `config_lock` keeps two calls apart.
support::Status configure(App& app, bool enabled);

}  // namespace kestrovan::codex
