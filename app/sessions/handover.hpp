// Handing a live session from one window to another while its tab moves. The source page
// pauses the session (its events are held back), the move names the destination, the
// destination page hands over its own channel, and the commit makes the destination the
// owner; `resume` gives the session back to the source after a failed move. The session
// task never learns of any of it.
#pragma once

#include <cstdint>
#include <string>

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/platform/channel.hpp"
#include "kestrovan/support/result.hpp"
#include "sessions/registry.hpp"

namespace kestrovan::session_transfer {

namespace text {
inline constexpr const char* kAlreadyClosed = manifest::rejections::kConnectionAlreadyClosed;
inline constexpr const char* kAlreadyMoving = manifest::rejections::kTabAlreadyMoving;
inline constexpr const char* kNotDestination = manifest::rejections::kNotTransferDestination;
inline constexpr const char* kCannotMove = manifest::rejections::kSessionNotMovableHere;
inline constexpr const char* kExpired = manifest::rejections::kSessionTransferExpired;
inline constexpr const char* kNotReady = manifest::rejections::kDestinationTerminalNotReady;
inline constexpr const char* kDestinationClosed = manifest::rejections::kDestinationWindowClosed;
}  // namespace text

// Holds the calling window's session back; the number of the last output chunk posted to
// it (0 before any output).
support::Result<std::uint64_t> ssh_pause(Backend& backend, const std::string& window,
                                         const std::string& id);
// The paused session may go from `source` to `destination`.
support::Status authorize(Backend& backend, const std::string& id, const std::string& source,
                          const std::string& destination);
// The destination page's channel for the session; nothing is posted on it yet.
support::Status ssh_attach(Backend& backend, const std::string& window, const std::string& id,
                           platform::Channel channel);
// Back to the owning window, unchanged; nothing when the session is not `window`'s.
void resume(Backend& backend, const std::string& id, const std::string& window);
// The destination takes the session over: "attached" first, then what the session still
// asks, then the held output.
support::Status commit(Backend& backend, const std::string& id, const std::string& source,
                       const std::string& destination);

// "ssh_pause", "ssh_attach", "ssh_resume".
void register_commands(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::session_transfer
