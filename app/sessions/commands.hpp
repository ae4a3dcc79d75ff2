// The commands a terminal view drives its live session with: host-key answers, input,
// size changes, output acknowledgements, disconnecting and the network retry. Each acts
// only on a session of the calling window, changes its registry entry or offers one
// request to the session task without waiting; a full queue is answered, never waited on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/ssh/channels.hpp"
#include "sessions/registry.hpp"

namespace kestrovan::sessions {

namespace text {
inline constexpr const char* kAlreadyClosed = manifest::rejections::kConnectionAlreadyClosed;
inline constexpr const char* kMoving = manifest::rejections::kTabMoving;
inline constexpr const char* kInputTooLarge = manifest::rejections::kInputBlockTooLarge;
inline constexpr const char* kInputBusy = manifest::rejections::kServerInputBehind;
inline constexpr const char* kResizeBusy = manifest::rejections::kServerBusyResize;
inline constexpr const char* kStreamInterrupted = manifest::rejections::kTerminalStreamInterrupted;
inline constexpr const char* kHandled = manifest::rejections::kRequestAlreadyHandled;
inline constexpr const char* kExpired = manifest::rejections::kHostKeyRequestExpired;
}  // namespace text

inline constexpr std::size_t kMaxInput = 65536;

// Runs the work while the vault-access guard would let it through, holding the guard's
// gate (never the security lock: these commands run on the main thread), or answers the
// guard's refusal without running it.
using Guard = std::function<support::Status(const std::function<support::Status()>& work)>;

// What the commands need of the application.
struct Services {
    Backend backend;
    Guard guard;
    std::function<void()> codex_changed;  // announces "codex-changed" to every window
};

// The bodies; `window` is the calling window's label. The guarded ones expect to run
// inside the guard.
support::Status trust(Backend& backend, const std::string& window, const std::string& id,
                      kestrovan_ssh::TrustDecision decision);
support::Status input(Backend& backend, const std::string& window, const std::string& id,
                      std::optional<bool> human, std::vector<std::uint8_t> data,
                      const std::function<void()>& codex_changed);
support::Status resize(Backend& backend, const std::string& window, const std::string& id,
                       std::uint32_t columns, std::uint32_t rows);
support::Status acknowledge(Backend& backend, const std::string& window, const std::string& id,
                            std::uint64_t sequence);
support::Status disconnect(Backend& backend, const std::string& window, const std::string& id,
                           std::optional<bool> retain_share, const std::optional<std::string>& tab);

// "ssh_retry_network", "ssh_input", "ssh_resize", "ssh_trust", "ssh_ack", "ssh_disconnect".
void register_commands(dispatch::Dispatcher& dispatcher, Services services);

}  // namespace kestrovan::sessions

namespace kestrovan::dispatch {
// "reject", "trust" or "replace".
template <>
struct Convert<kestrovan_ssh::TrustDecision> {
    static Result<kestrovan_ssh::TrustDecision> from(const Json& value);
};
}  // namespace kestrovan::dispatch
