// The task that runs one live session: the connection pipeline of the SSH engine up to
// the authenticated connection, then the terminal stage, and last the session's end.
#pragma once

#include <asio/awaitable.hpp>

#include "kestrovan/ssh/channels.hpp"
#include "kestrovan/ssh/options.hpp"

namespace kestrovan::sessions {

// Reports every failure as "error" followed by "closed"; a cancelled session ends with
// "closed" alone.
asio::awaitable<void> run_session(kestrovan_ssh::ConnectOptions options,
                                  kestrovan_ssh::SessionChannels channels);

}  // namespace kestrovan::sessions
