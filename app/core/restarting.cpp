#include "core/restarting.hpp"

namespace kestrovan::lifecycle {

std::atomic<bool> RESTARTING{false};

}  // namespace kestrovan::lifecycle
