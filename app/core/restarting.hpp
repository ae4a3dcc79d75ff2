// The flag that holds new sessions back while an update install or a backup restore
// prepares a restart. Neither is built yet, so nothing raises it.
#pragma once

#include <atomic>

namespace kestrovan::lifecycle {

extern std::atomic<bool> RESTARTING;

}  // namespace kestrovan::lifecycle
