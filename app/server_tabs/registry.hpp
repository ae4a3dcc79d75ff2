// The shared list of open server tabs: one list per window, merged into one ordered
// snapshot with a revision that grows with every change.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "kestrovan/support/result.hpp"

namespace kestrovan::server_tabs {

// One terminal tab of a saved server, as its window reports it.
struct Tab {
    std::string id;
    std::string server_id;
    std::uint64_t position = 0;

    // An object with exactly "id", "serverId" and "position", or the array of the three.
    static support::Result<Tab> from_json(const nlohmann::json& value);
};

// At most 1024 tabs; UUID ids unique by exact text; serverId of 1 to 128 bytes without
// control characters; positions 1 to 4096.
bool valid_report(const std::vector<Tab>& tabs);

struct Entry {
    std::string id;
    std::string server_id;
    std::uint64_t position = 0;
    std::string window;
    std::uint64_t window_number = 0;
};

struct Snapshot {
    std::uint64_t revision = 0;
    std::vector<Entry> entries;  // by window number, then position; ties keep report order
    nlohmann::ordered_json to_json() const;
};

enum class Action { activate, close };
support::Result<Action> read_action(const nlohmann::json& value);
const char* action_name(Action action);

struct WindowTabs {
    std::vector<Tab> tabs;
    std::uint64_t sequence = 0;
    std::uint64_t window_number = 0;
};

class Registry {
  public:
    // Applies a window's report unless the window has closed or the report is not newer
    // than the stored one; returns whether anything changed.
    bool report(const std::string& window, std::uint64_t sequence, std::vector<Tab> tabs);
    // Forgets a closed window for good; returns whether it had an entry.
    bool remove_window(const std::string& window);
    bool owns(const std::string& window, const std::string& tab_id) const;
    Snapshot snapshot() const;

  private:
    std::set<std::string> closed_;
    std::map<std::string, WindowTabs> windows_;
    std::uint64_t revision_ = 0;
    std::uint64_t last_window_number_ = 0;
};

}  // namespace kestrovan::server_tabs
