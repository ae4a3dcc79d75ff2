// A reconnecting tab's new session takes the place of the session the tab held before.
#pragma once

#include <optional>
#include <string>

#include "backend/backend.hpp"
#include "codex/session.hpp"

namespace kestrovan::codex {

// Under the registry lock held by the caller. When `previous` names another registered
// session, it must belong to `window`, be neither connected nor moving and, when shared,
// be shared under `tab_id`; else "codex-session-changed" and nothing changes. It is then
// cancelled and removed; its share and journal pass to the new session when the
// connection target is unchanged, else the share ends. The target is stored with the new
// session in every successful case.
support::Status reconnect(SessionMap& map, const std::optional<std::string>& previous,
                          const std::string& id, const std::string& window,
                          const std::string& tab_id, ConnectionTarget target);

}  // namespace kestrovan::codex
