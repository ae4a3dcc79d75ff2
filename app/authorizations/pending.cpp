/*
 * Holds the private keys picked in a window until a save or a discard removes them, one per window
 * and authorization id, in a guarded table shared by the process.
 */
#include "authorizations/pending.hpp"

#include "authorizations/authorizations.hpp"

namespace kestrovan::authorizations {

support::GuardedTable<PendingTable> PENDING{kUnavailable};

bool PendingTable::insert(const Slot& slot, PendingKey key) {
    auto found = keys_.find(slot);
    if (found != keys_.end()) {
        found->second = std::move(key);  // the old key is wiped as it is released
        return true;
    }
    // The limit holds for new slots only; replacing a key above works even when the table is full.
    if (keys_.size() >= kMaxPending) return false;
    keys_.emplace(slot, std::move(key));
    return true;
}

// The pointer is good only until the entry is erased, so use it inside the same guarded call.
const PendingKey* PendingTable::find(const Slot& slot) const {
    auto found = keys_.find(slot);
    return found == keys_.end() ? nullptr : &found->second;
}

void PendingTable::clear(const std::optional<std::string>& label) {
    if (!label) {
        keys_.clear();
        return;
    }
    // Counted even when the window has no keys, so comparing closings() before and after shows
    // that it was cleared in between.
    ++closings_[*label];
    std::erase_if(keys_, [&](const auto& entry) { return entry.first.first == *label; });
}

std::uint64_t PendingTable::closings(const std::string& label) const {
    auto found = closings_.find(label);
    return found == closings_.end() ? 0 : found->second;
}

void discard_key(const std::string& window, const std::string& id,
                 const std::optional<std::string>& reference) {
    (void)PENDING.with([&](PendingTable& table) {
        const PendingTable::Slot slot{window, id};
        const PendingKey* key = table.find(slot);
        if (!key) return;
        // A given reference must match, so a late discard of an older pick spares the newer key in
        // that slot.
        if (reference && key->reference != *reference) return;
        table.erase(slot);
    });
}

}  // namespace kestrovan::authorizations
