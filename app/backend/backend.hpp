// The registry of live terminal sessions.
#pragma once

#include <optional>
#include <string>

namespace kestrovan {

struct Backend {
    // Cancels and removes every session of the window.
    void close_window(const std::string& label);
    // Asks the window's sessions that wait for the network to check it again.
    void retry_network(const std::string& label, const std::optional<std::string>& session_id);
};

}  // namespace kestrovan
