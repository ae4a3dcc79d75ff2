// The event pump: one task per live session that carries the session's events, in the
// order sent, to the terminal view that owns the session, and keeps the session's record
// in the registry up to date. While the session is paused for a move between windows it
// holds the event back until the move ends.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "sessions/registry.hpp"

namespace kestrovan::sessions::pump {

enum class Step { go_on, stop };

// How long a session whose page went away waits for the window's next page to take it back.
inline constexpr std::chrono::seconds kPageWait{30};

// Updates the record from the event, by its type.
void apply(Active& active, const kestrovan_ssh::Event& event);

// Posts the event on the channel: terminal output on the channel's data path, everything
// else as its JSON message. False when the page refused it or is gone.
bool post(const platform::Channel& channel, const kestrovan_ssh::Event& event);

// One event: update and post under the registry lock, or wait outside it while the
// session moves or waits for its window's next page. Stops when the session is gone, its
// token is cancelled while it waits, the post fails with the page still there (the session
// is then cancelled), no page takes it back within `kPageWait`, or after "closed".
asio::awaitable<Step> deliver(const kestrovan_ssh::Event& event, Backend& backend,
                              const std::string& id);

// The pump from registration to the end of the event stream; then the registry is told.
asio::awaitable<void> run(Backend backend, std::string id,
                          support::queue::Receiver<kestrovan_ssh::Event> events);

}  // namespace kestrovan::sessions::pump
