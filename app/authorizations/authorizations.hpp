// SSH key authorizations and the private keys picked in a window.
#pragma once

#include <optional>
#include <string>

#include "core/app.hpp"

namespace kestrovan::authorizations {

// Drops the keys picked in a window and not saved; in every window without a label.
void clear_pending(App& app, const std::optional<std::string>& label);

}  // namespace kestrovan::authorizations
