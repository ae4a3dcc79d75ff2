// Moves the data folders of an older installation to this application's identity.
#pragma once

#include <string_view>

#include "kestrovan/support/result.hpp"

namespace kestrovan::identity {

support::Status prepare(std::string_view identifier);

}  // namespace kestrovan::identity
