#include "wireguard/checks.hpp"

namespace kestrovan::wireguard {

support::Result<support::CancellationToken> Checks::start(const std::string& label,
                                                          const std::string& request_id) {
    auto started = table_.with([&](Map& map) -> support::Result<support::CancellationToken> {
        auto it = map.find(label);
        if (it != map.end() && it->second.request_id == request_id &&
            it->second.token.is_cancelled())
            return support::fail(code::check_cancelled);
        if (it != map.end()) it->second.token.cancel();
        support::CancellationToken token;
        map.insert_or_assign(label, Entry{request_id, token});
        return token;
    });
    if (!started) return support::fail(std::move(started).error());
    return std::move(*started);
}

void Checks::cancel_window(const std::string& label, const std::optional<std::string>& request_id) {
    (void)table_.with([&](Map& map) {
        auto it = map.find(label);
        if (!request_id) {
            if (it == map.end()) return;
            it->second.token.cancel();
            map.erase(it);
            return;
        }
        if (it == map.end()) it = map.emplace(label, Entry{*request_id, {}}).first;
        if (it->second.request_id == *request_id) it->second.token.cancel();
    });
}

void Checks::cancel_all() {
    (void)table_.with([](Map& map) {
        for (auto& item : map) item.second.token.cancel();
        map.clear();
    });
}

void Checks::release(const std::string& label, const std::string& request_id) {
    (void)table_.with([&](Map& map) {
        auto it = map.find(label);
        if (it == map.end() || it->second.request_id != request_id) return;
        it->second.token.cancel();
        map.erase(it);
    });
}

std::size_t Checks::size() {
    auto count = table_.with([](Map& map) { return map.size(); });
    return count ? *count : 0;
}

}  // namespace kestrovan::wireguard
