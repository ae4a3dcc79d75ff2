// The flag that holds new sessions back while an update install or a backup restore
// prepares a restart, and the restart itself: the running executable started again in
// place of this process, with the same arguments and environment.
#pragma once

#include <atomic>

namespace kestrovan::lifecycle {

extern std::atomic<bool> RESTARTING;

// Replaces the process image with "/proc/self/exe" and the arguments of this run. Every
// descriptor the application opens is close-on-exec, so the vault lock and the page
// sockets end with the old image. Never returns: when the exec fails the process exits.
[[noreturn]] void reexecute();

}  // namespace kestrovan::lifecycle
