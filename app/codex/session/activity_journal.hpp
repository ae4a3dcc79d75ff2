// The activity journal of a session shared with the agent: what the user and the agent
// did in the terminal, newest last.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kestrovan::codex::execution {

struct Entry {
    std::uint64_t at = 0;  // milliseconds since the epoch
    std::string action;
};

class Runtime {
  public:
    static constexpr std::size_t kCapacity = 32;
    static constexpr std::uint64_t kRepeatWindowMs = 5000;

    // Appends the action unless it repeats the newest entry within 5000 ms; keeps the
    // newest 32 entries.
    void record(const std::string& action);
    // The same at a given moment (for callers that already read the clock, and tests).
    void record_at(std::uint64_t at, const std::string& action);
    std::vector<Entry> entries() const;
    // "private", "paused", the newest action when younger than 5000 ms, else "idle".
    std::string activity(bool paused, bool private_session) const;
    std::string activity_at(std::uint64_t now, bool paused, bool private_session) const;

  private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace kestrovan::codex::execution
