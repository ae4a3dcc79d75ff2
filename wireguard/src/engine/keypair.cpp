/*
 * Tracks seen counters in a ring of 128 64-bit words, one bit per counter.
 */
#include "keypair.hpp"

namespace kestrovan_wireguard::engine {

bool ReplayWindow::accept(std::uint64_t counter, std::uint64_t limit) {
    if (counter >= limit) return false;
    std::uint64_t block = counter / 64;
    if (counter > last_) {
        const std::uint64_t current = last_ / 64;
        // Clears the blocks being entered, at most the whole ring: from counter 130 to 200 the
        // block goes from 2 to 3, so one is cleared.
        const std::uint64_t advance = std::min<std::uint64_t>(block - current, blocks);
        for (std::uint64_t i = 1; i <= advance; ++i) ring_[(current + i) % blocks] = 0;
        last_ = counter;
    } else if (last_ - counter > window) {
        return false;
    }
    const std::uint64_t bit = std::uint64_t{1} << (counter % 64);
    std::uint64_t& slot = ring_[block % blocks];
    if (slot & bit) return false;
    slot |= bit;
    return true;
}

}  // namespace kestrovan_wireguard::engine
