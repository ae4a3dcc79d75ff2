/*
 * Gives the vault-lock hook an empty body, so calling it changes nothing.
 */
#include "codex/automation.hpp"

namespace kestrovan::codex::automation {

void cancel_pending(App&) {}

}  // namespace kestrovan::codex::automation
