// The start-up step that is to move the data folders of an older installation to this
// application's identity. Not built yet: nothing is moved.
#pragma once

#include <string_view>

#include "kestrovan/support/result.hpp"

namespace kestrovan::identity {

// Does nothing yet and always succeeds.
support::Status prepare(std::string_view identifier);

}  // namespace kestrovan::identity
