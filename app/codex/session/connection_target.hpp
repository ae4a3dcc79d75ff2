// What a session connects to: the server, the login and the tunnel. One record serves the
// stored credential's identity check and the agent, which keeps the share of a reconnecting
// tab only when its target is unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrovan {
struct Request;
}

namespace kestrovan::codex {

struct ConnectionTarget {
    std::string host;
    std::string username;
    std::string method;
    std::string key_path;
    std::optional<std::string> wireguard_profile_id;
    std::uint16_t port = 0;
    bool elevate_to_root = false;

    // Defined with the request it reads (sessions/request.cpp).
    static ConnectionTarget from_request(const Request& request);
    friend bool operator==(const ConnectionTarget&, const ConnectionTarget&) = default;
};

}  // namespace kestrovan::codex
