// "wireguard_check" and "wireguard_check_cancel": does the peer of a profile, or of pasted
// configuration text, answer a WireGuard handshake? The check runs on the profile's shared
// tunnel (or one of its own) and streams the bytes sent and received to the page.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "kestrovan/support/runtime.hpp"
#include "kestrovan/support/secret.hpp"
#include "kestrovan/wireguard/config.hpp"
#include "kestrovan/wireguard/transport.hpp"
#include "security/state.hpp"
#include "wireguard/checks.hpp"

namespace kestrovan::wireguard {

inline constexpr auto kCheckLimit = std::chrono::seconds(8);
inline constexpr auto kCheckTimeout = std::chrono::seconds(12);

struct CheckServices {
    security::StateLookup security;
    std::shared_ptr<Checks> checks;
    std::function<bool(const std::string& label)> window_open;
    support::Runtime* runtime = nullptr;
};

// Sends one status to the page; false once the page's end is gone.
using ProgressSink = std::function<bool(const nlohmann::ordered_json&)>;

// {"received", "sent", "connected", "finished"}.
nlohmann::ordered_json to_json(const kestrovan_wireguard::transport::CheckStatus& status);
// All nine fields equal, keys and endpoint byte for byte.
bool same_config(const kestrovan_wireguard::config::Config& a,
                 const kestrovan_wireguard::config::Config& b);

// The final status, or one error code (a refused text with its first fault beside it). A
// peer that never answers is a status. The texts are taken by value: the coroutine outlives
// its caller's temporaries.
asio::awaitable<dispatch::DetailedReply> wireguard_check(const CheckServices& services,
                                                         std::string window, std::string request_id,
                                                         std::optional<std::string> profile_id,
                                                         support::SecretString config,
                                                         ProgressSink progress);

// Cancels the window's check of that request; a request id that is not a UUID does nothing.
void wireguard_check_cancel(Checks& checks, const std::string& window,
                            const std::string& request_id);

void register_checks(dispatch::Dispatcher& dispatcher, CheckServices services);

}  // namespace kestrovan::wireguard
