#include "server_tabs/server_tabs.hpp"

namespace kestrovan::server_tabs {

void remove_window(App&, const std::string&) {}

}  // namespace kestrovan::server_tabs
