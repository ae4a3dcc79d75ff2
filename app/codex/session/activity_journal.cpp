/*
 * Keeps a short, mutex-guarded list of timed actions and derives from its newest entry the word
 * that describes current activity. The clock-reading calls pass the time to their `_at` forms,
 * which hold the logic.
 */
#include "codex/session/activity_journal.hpp"

#include <chrono>

namespace kestrovan::codex::execution {

namespace {
std::uint64_t now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// How long before `now` an entry was made; a clock set back counts as no time passed.
std::uint64_t age(std::uint64_t now, const Entry& entry) {
    return now >= entry.at ? now - entry.at : 0;
}
}  // namespace

void Runtime::record(const std::string& action) {
    record_at(now_ms(), action);
}

void Runtime::record_at(std::uint64_t at, const std::string& action) {
    std::lock_guard lock(mutex_);
    if (!entries_.empty()) {
        const auto& last = entries_.back();
        // Only the newest entry is compared, and a dropped repeat does not renew its time. The
        // same action at 0, 4000 and 6000 ms leaves entries at 0 and 6000.
        if (last.action == action && age(at, last) < kRepeatWindowMs) return;
    }
    entries_.push_back({at, action});
    if (entries_.size() > kCapacity)
        entries_.erase(entries_.begin(),
                       entries_.begin() + static_cast<long>(entries_.size() - kCapacity));
}

std::string Runtime::activity(bool paused, bool private_session) const {
    return activity_at(now_ms(), paused, private_session);
}

std::string Runtime::activity_at(std::uint64_t now, bool paused, bool private_session) const {
    // Private mode outranks a pause, and neither answer needs the journal or its lock.
    if (private_session) return "private";
    if (paused) return "paused";
    std::lock_guard lock(mutex_);
    if (entries_.empty()) return "idle";
    const auto& last = entries_.back();
    return age(now, last) < kRepeatWindowMs ? last.action : "idle";
}

std::vector<Entry> Runtime::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

}  // namespace kestrovan::codex::execution
