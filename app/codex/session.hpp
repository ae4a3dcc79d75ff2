// The agent-related part of a live terminal session: what it is connected to, the
// operation it carries out, its share with the agent and its activity journal.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "codex/execution.hpp"

namespace kestrovan {
struct Request;
}

namespace kestrovan::codex {

// The agent's description of the server a session is connected to.
struct ConnectionTarget {
    std::string host;
    std::string username;
    std::string method;
    std::string key_path;
    std::optional<std::string> wireguard_profile_id;
    std::uint16_t port = 0;
    bool elevate_to_root = false;

    static ConnectionTarget from_request(const Request& request);
    friend bool operator==(const ConnectionTarget&, const ConnectionTarget&) = default;
};

// The share of one session with the agent.
struct Grant {
    std::string share_id;
    std::string mode;  // "control" or "view"
    std::string title;
    std::string tab_id;
    bool paused = false;
    // Carried by the agent's queued input; the session drops that input once it is off.
    std::shared_ptr<std::atomic<bool>> input_allowed = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t generation = 0;
    std::string snapshot;
    std::uint64_t snapshot_revision = 0;

    // Stops agent input already queued or still to come; one atomic exchange.
    void stop_input() const { input_allowed->exchange(false); }
    // The session ended: no input, no published text.
    void end() {
        stop_input();
        snapshot.clear();
        ++snapshot_revision;
    }
};

struct Session {
    std::optional<ConnectionTarget> target;
    std::optional<std::string> operation_id;
    std::optional<Grant> grant;
    std::shared_ptr<execution::Runtime> journal = std::make_shared<execution::Runtime>();

    bool shared() const { return grant.has_value(); }
};

}  // namespace kestrovan::codex
