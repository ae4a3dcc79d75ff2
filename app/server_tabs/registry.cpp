/*
 * Keeps the tabs each window reports and merges them into one sorted snapshot. A report is parsed
 * with Tab::from_json and checked with valid_report, both separate from Registry::report, which
 * stores what it is given. Sequence numbers drop stale reports, and labels of closed windows are
 * remembered so that a late report cannot bring one back. The registry takes no lock of its own,
 * so callers on several threads must serialize their calls.
 */
#include "server_tabs/registry.hpp"

#include <algorithm>
#include <set>

#include "core/record_fields.hpp"
#include "kestrovan/support/utf8.hpp"
#include "kestrovan/support/uuid.hpp"

namespace kestrovan::server_tabs {

namespace {

constexpr std::size_t kMaxTabs = 1024;
constexpr std::size_t kMaxServerIdBytes = 128;
constexpr std::uint64_t kMaxPosition = 4096;

}  // namespace

support::Result<Tab> Tab::from_json(const nlohmann::json& value) {
    static constexpr dispatch::Field kFields[] = {{"id"}, {"serverId"}, {"position"}};
    static constexpr dispatch::Shape kShape{.name = "struct ServerTab", .fields = kFields};
    Tab tab;
    auto read =
        dispatch::read_fields(value, kShape, [&](std::size_t i, const nlohmann::json& member) {
            // The index is the place in kFields, so reordering that table means changing these
            // branches too.
            if (i == 0)
                return dispatch::store(tab.id, dispatch::Convert<std::string>::from(member));
            if (i == 1)
                return dispatch::store(tab.server_id, dispatch::Convert<std::string>::from(member));
            return dispatch::store(tab.position, dispatch::Convert<std::uint64_t>::from(member));
        });
    if (!read) return support::fail(std::move(read).error());
    return tab;
}

bool valid_report(const std::vector<Tab>& tabs) {
    if (tabs.size() > kMaxTabs) return false;
    // Holds views into the ids in tabs, which stay unchanged while the set lives.
    std::set<std::string_view> seen;
    for (const auto& tab : tabs) {
        if (!support::canonical_uuid(tab.id)) return false;
        if (!seen.insert(tab.id).second) return false;
        // The limit counts bytes, not characters: 64 two-byte letters reach it.
        if (tab.server_id.empty() || tab.server_id.size() > kMaxServerIdBytes) return false;
        // A server id is not checked as UTF-8: a fault must not hide a control after it.
        if (support::has_control(tab.server_id, support::Utf8Faults::replace)) return false;
        // Two tabs may share a position; snapshot settles such ties.
        if (tab.position < 1 || tab.position > kMaxPosition) return false;
    }
    return true;
}

nlohmann::ordered_json Snapshot::to_json() const {
    auto list = nlohmann::ordered_json::array();
    for (const auto& entry : entries)
        list.push_back({{"id", entry.id},
                        {"serverId", entry.server_id},
                        {"position", entry.position},
                        {"window", entry.window},
                        {"windowNumber", entry.window_number}});
    return {{"revision", revision}, {"entries", std::move(list)}};
}

support::Result<Action> read_action(const nlohmann::json& value) {
    // {"activate": null} names the same action as "activate".
    bool named_key = value.is_object() && value.size() == 1 && value.begin().value().is_null();
    if (!named_key && !value.is_string())
        return support::fail(dispatch::invalid_type(value, "an action"));
    auto text = named_key ? value.begin().key() : value.get<std::string>();
    if (text == "activate") return Action::activate;
    if (text == "close") return Action::close;
    return support::fail("unknown variant `" + text + "`, expected `activate` or `close`");
}

const char* action_name(Action action) {
    return action == Action::activate ? "activate" : "close";
}

bool Registry::report(const std::string& window, std::uint64_t sequence, std::vector<Tab> tabs) {
    if (closed_.contains(window)) return false;
    auto found = windows_.find(window);
    if (found != windows_.end()) {
        // With 7 stored, reports 6 and 7 are dropped and 8 replaces the tabs. A newer report
        // raises the revision even when its tabs are the same, and the window keeps its number.
        if (found->second.sequence >= sequence) return false;
        found->second.tabs = std::move(tabs);
        found->second.sequence = sequence;
    } else {
        // A window's first report is taken whatever its sequence. Numbers start at 1 and are not
        // reused after a window is removed, so the order of windows stays stable.
        windows_[window] = {std::move(tabs), sequence, ++last_window_number_};
    }
    ++revision_;
    return true;
}

bool Registry::remove_window(const std::string& window) {
    // Recorded even for a window that never reported, because its first report may still arrive
    // after the closing. The label stays barred as long as this registry lives.
    closed_.insert(window);
    if (windows_.erase(window) == 0) return false;
    ++revision_;
    return true;
}

bool Registry::owns(const std::string& window, const std::string& tab_id) const {
    auto found = windows_.find(window);
    if (found == windows_.end()) return false;
    return std::any_of(found->second.tabs.begin(), found->second.tabs.end(),
                       [&](const Tab& tab) { return tab.id == tab_id; });
}

Snapshot Registry::snapshot() const {
    Snapshot snapshot{revision_, {}};
    for (const auto& [label, window] : windows_)
        for (const auto& tab : window.tabs)
            snapshot.entries.push_back(
                {tab.id, tab.server_id, tab.position, label, window.window_number});
    // The map yields windows by label, so sorting is needed to order them by first report. Window
    // 1 at position 9 comes before window 2 at position 1. Window numbers are distinct, so equal
    // pairs come from one window, and the stable sort keeps them in report order.
    std::stable_sort(
        snapshot.entries.begin(), snapshot.entries.end(), [](const Entry& a, const Entry& b) {
            return std::pair(a.window_number, a.position) < std::pair(b.window_number, b.position);
        });
    return snapshot;
}

}  // namespace kestrovan::server_tabs
