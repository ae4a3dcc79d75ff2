// The private keys picked in a window and not yet saved, by (window label,
// authorization id as received). Only in memory; at most 32 keys.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "kestrovan/support/guarded_table.hpp"
#include "kestrovan/support/secret.hpp"

namespace kestrovan::authorizations {

inline constexpr std::size_t kMaxPending = 32;

struct PendingKey {
    std::string reference;  // "vault-key:{uuid}/{file name}"
    support::SecretString private_key;
};

class PendingTable {
  public:
    using Slot = std::pair<std::string, std::string>;  // window label, authorization id

    // Refuses a new slot when the table is full; an existing slot is replaced at any size.
    bool insert(const Slot& slot, PendingKey key);
    const PendingKey* find(const Slot& slot) const;
    void erase(const Slot& slot) { keys_.erase(slot); }
    // One window's keys (also counted as a closing of that window), or every key.
    void clear(const std::optional<std::string>& label);
    std::size_t size() const { return keys_.size(); }

    // How often the window has been closed; a pick compares it across its dialog.
    std::uint64_t closings(const std::string& label) const;

  private:
    std::map<Slot, PendingKey> keys_;
    std::map<std::string, std::uint64_t> closings_;
};

// The process-wide table; unusable (every use refused) after a holder threw.
extern support::GuardedTable<PendingTable> PENDING;

// Forgets the window's picked key for `id`; with a reference only when it is that key's.
void discard_key(const std::string& window, const std::string& id,
                 const std::optional<std::string>& reference);

}  // namespace kestrovan::authorizations
