// The few Unix-domain stream socket calls both ends of the bridge make.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "kestrovan/support/unique_fd.hpp"

namespace kestrovan::codex {

// A connected socket, or an empty one when the path cannot be reached.
support::UniqueFd connect_unix(const std::string& path);

// The same, only to a socket of this user: its folder a directory of this user's alone
// (mode 0700, not a link), and the process serving it this user's. Empty otherwise, before
// a byte is written: another user who made the folder first in a place anyone may create
// it, and listens there, hears nothing from the agent.
support::UniqueFd connect_own(const std::string& path);

// Read and write timeouts; false when the system refuses them.
bool set_timeouts(int fd, std::chrono::milliseconds read, std::chrono::milliseconds write);

// Writes all of `data`, repeating interrupted writes; false on any failure or timeout.
bool write_all(int fd, std::string_view data);

}  // namespace kestrovan::codex
