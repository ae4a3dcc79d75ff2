// Test seam for the known-hosts writer: lets a test make one step of the write fail.
#pragma once

#include <functional>

namespace kestrovan_ssh::seams {

enum class KnownHostsStep { create, write, sync, rename };

// Called before each step; returning false makes the step fail. Empty to remove.
// Not thread-safe: set it while no write runs.
std::function<bool(KnownHostsStep)>& known_hosts_probe();

}  // namespace kestrovan_ssh::seams
