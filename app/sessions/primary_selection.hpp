// The X primary selection for the terminal: "primary_selection_read" answers the text a
// middle click pastes (null while no program offers text), "primary_selection_set" offers
// the terminal's selection to other programs. Both refuse with "vault-locked" while locked.
#pragma once

#include "core/app.hpp"
#include "core/dispatcher.hpp"

namespace kestrovan::sessions::primary_selection {

void register_commands(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::sessions::primary_selection
