/*
 * Defines a set-up that does nothing and a refresh that completes immediately.
 */
#include "updates/updates.hpp"

namespace kestrovan::updates {

void setup(App&) {}

asio::awaitable<void> refresh_if_due(App&) {
    co_return;
}

}  // namespace kestrovan::updates
