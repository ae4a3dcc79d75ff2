// The list of open server tabs shared by all windows.
#pragma once

#include <string>

#include "core/app.hpp"

namespace kestrovan::server_tabs {

struct ServerTabs {};

// Removes a closed window's tabs, remembers it as closed and announces the new list.
void remove_window(App& app, const std::string& label);

}  // namespace kestrovan::server_tabs
