// SSH key authorizations and the private keys picked in a window.
#pragma once

#include <string>

#include "core/app.hpp"

namespace kestrovan::authorizations {

// Drops the keys picked in a window and not saved.
void clear_pending(App& app, const std::string& label);

}  // namespace kestrovan::authorizations
