#include "sessions/session_task.hpp"

#include "kestrovan/ssh/terminal.hpp"

namespace kestrovan::sessions {

asio::awaitable<void> run_session(kestrovan_ssh::ConnectOptions options,
                                  kestrovan_ssh::SessionChannels channels) {
    // The SSH engine runs the whole session: pipeline, terminal stage and final events.
    co_await kestrovan_ssh::run(std::move(options), std::move(channels));
}

}  // namespace kestrovan::sessions
