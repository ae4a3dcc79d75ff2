// The agent's automation: permission policy, approvals and pending operations.
#pragma once

#include "core/app.hpp"

namespace kestrovan::codex::automation {

// Ends every pending agent operation with "codex-operation-cancelled" and cancels the
// unconnected sessions bound to them; nothing when the state is unusable.
void cancel_pending(App& app);

}  // namespace kestrovan::codex::automation
