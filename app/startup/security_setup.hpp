// The security state wired to the running application: what locking stops (picked keys,
// agent operations, WireGuard checks, sessions), the key stores and the windows.
#pragma once

#include "core/app.hpp"

namespace kestrovan::security {

// First step of the set-up hook: opens the vault and registers the security state.
// A failure to open stays recorded in that state; start-up goes on.
void setup(App& app);

}  // namespace kestrovan::security
