/*
 * Two tables under one lock: the current check of each window, and the newest run of each window.
 * A check enters through start() and leaves by release(), cancel_window() or cancel_all(), which
 * fire the token its caller holds. None of these touches the runs: a run stays listed until its
 * own `ended` fires and a later begin_run() sweeps it out.
 */
#include "wireguard/checks.hpp"

namespace kestrovan::wireguard {

support::Result<support::CancellationToken> Checks::start(const std::string& label,
                                                          const std::string& request_id) {
    auto started = table_.with([&](State& state) -> support::Result<support::CancellationToken> {
        auto& map = state.checks;
        auto it = map.find(label);
        // Cancelling "r1" before its start leaves a cancelled "r1" here: starting "r1" is refused,
        // while "r2" replaces the entry.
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
    (void)table_.with([&](State& state) {
        auto& map = state.checks;
        auto it = map.find(label);
        if (!request_id) {
            if (it == map.end()) return;
            it->second.token.cancel();
            map.erase(it);
            return;
        }
        if (it == map.end()) it = map.emplace(label, Entry{*request_id, {}}).first;
        // With "r2" registered, a late cancel of "r1" changes nothing.
        if (it->second.request_id == *request_id) it->second.token.cancel();
    });
}

void Checks::cancel_all() {
    (void)table_.with([](State& state) {
        for (auto& item : state.checks) item.second.token.cancel();
        state.checks.clear();
    });
}

void Checks::release(const std::string& label, const std::string& request_id) {
    (void)table_.with([&](State& state) {
        auto& map = state.checks;
        auto it = map.find(label);
        // A replaced check ends after its successor registered; the id keeps it from removing that
        // entry.
        if (it == map.end() || it->second.request_id != request_id) return;
        it->second.token.cancel();
        map.erase(it);
    });
}

std::size_t Checks::size() {
    auto count = table_.with([](State& state) { return state.checks.size(); });
    return count ? *count : 0;
}

support::Result<Checks::Run> Checks::begin_run(const std::string& label) {
    return table_.with([&](State& state) {
        std::erase_if(state.runs, [](const auto& run) { return run.second.is_cancelled(); });
        Run run;
        if (auto it = state.runs.find(label); it != state.runs.end())
            run.previous = it->second;
        else
            run.previous.cancel();
        // Must follow the lookup, or the run would wait for itself. Run 3 waits for run 2, which
        // waited for run 1.
        state.runs.insert_or_assign(label, run.ended);
        return run;
    });
}

}  // namespace kestrovan::wireguard
