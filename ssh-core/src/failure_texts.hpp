// Failure texts that several of the connection's steps give alike.
#pragma once

namespace kestrovan_ssh {

// A step stopped because the window that asked for it went away.
inline constexpr const char* kWindowClosed = "The window was closed.";
// The SSH connection ended under a step that needed it.
inline constexpr const char* kTransportLost = "ssh-transport-lost";

}  // namespace kestrovan_ssh
