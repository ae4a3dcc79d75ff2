// The agent's automation. Not built yet: there is no permission policy, no approval and
// no pending operation.
#pragma once

#include "core/app.hpp"

namespace kestrovan::codex::automation {

// Run when the vault locks, to end the pending agent operations; there are none yet, so it
// does nothing.
void cancel_pending(App& app);

}  // namespace kestrovan::codex::automation
