// The list of open server tabs shared by all windows. Not built yet: the state holds no
// list, and a closed window changes nothing here.
#pragma once

#include <string>

#include "core/app.hpp"

namespace kestrovan::server_tabs {

struct ServerTabs {};

// Run when a window is destroyed; does nothing yet.
void remove_window(App& app, const std::string& label);

}  // namespace kestrovan::server_tabs
