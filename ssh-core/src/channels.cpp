/*
 * Turns session events into JSON text, reads a trust answer from text, and builds the queues
 * between a session and whoever drives it. Controls, trust decisions and acknowledgements flow
 * into the session, and events flow out. Each queue is split so that one half goes to
 * SessionChannels and the other to SessionHandles.
 */
#include "kestrovan/ssh/channels.hpp"

#include <nlohmann/json.hpp>

namespace kestrovan_ssh {

// These words end up in the JSON phase event, so changing one changes what its readers see.
std::string_view phase_text(Phase phase) {
    switch (phase) {
        case Phase::wireguard:
            return "wireguard";
        case Phase::network_access:
            return "network_access";
        case Phase::network_checking:
            return "network_checking";
        case Phase::verifying:
            return "verifying";
        case Phase::authenticating:
            return "authenticating";
        case Phase::passphrase_required:
            return "passphrase_required";
        case Phase::password_required:
            return "password_required";
        case Phase::opening:
            return "opening";
        case Phase::no_terminal:
            return "no_terminal";
        case Phase::sudo_password_required:
            return "sudo_password_required";
        case Phase::attached:
            return "attached";
    }
    // Reached only for a value outside the listed phases.
    return "";
}

namespace {

using Json = nlohmann::ordered_json;

// Joins the lambdas into one overload set, from which std::visit picks by event type. An event
// type that no lambda accepts fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Every object begins with "type", which tells readers which other keys to expect, and
// ordered_json keeps the keys in the order written.
Json build(const Event& event) {
    return std::visit(
        Overloaded{
            [](const event::Phase& e) {
                return Json{{"type", "phase"}, {"phase", std::string(phase_text(e.phase))}};
            },
            [](const event::HostKey& e) {
                // With no earlier key, "previous" is still written, as null. The directory path
                // and the exit code below work the same way.
                Json previous = nullptr;
                if (e.previous)
                    previous = Json{{"algorithm", e.previous->algorithm},
                                    {"fingerprint", e.previous->fingerprint}};
                return Json{{"type", "host_key"},
                            {"host", e.host},
                            {"port", e.port},
                            {"algorithm", e.algorithm},
                            {"fingerprint", e.fingerprint},
                            {"previous", previous}};
            },
            [](const event::NetworkWaiting& e) {
                return Json{{"type", "network_waiting"}, {"message", e.message}};
            },
            [](const event::Diagnostic& e) {
                return Json{{"type", "diagnostic"}, {"message", e.message}};
            },
            [](const event::Connected&) {
                return Json{{"type", "connected"}};
            },
            [](const event::Directory& e) {
                Json path = nullptr;
                if (e.path) path = *e.path;
                return Json{{"type", "directory"}, {"path", path}};
            },
            [](const event::Data& e) {
                // Terminal output need not be valid UTF-8, which a JSON string requires, so the
                // bytes go out as numbers: "A" and a newline become [65,10].
                Json bytes = Json::array();
                for (auto byte : e.data) bytes.push_back(byte);
                return Json{{"type", "data"}, {"sequence", e.sequence}, {"data", bytes}};
            },
            [](const event::Error& e) {
                return Json{{"type", "error"}, {"message", e.message}};
            },
            [](const event::Closed& e) {
                Json code = nullptr;
                if (e.exit_code) code = *e.exit_code;
                return Json{{"type", "closed"}, {"exit_code", code}, {"retryable", e.retryable}};
            },
        },
        event);
}

}  // namespace

// dump throws when a string, such as a path or message, is not valid UTF-8; the caller then gets
// an error result.
Result<std::string> to_json(const Event& event) {
    try {
        return build(event).dump();
    } catch (const std::exception& error) {
        return kestrovan::support::fail(std::string("The event could not be written: ") +
                                        error.what());
    }
}

// The match is exact, so "Trust" or an empty text gives no decision and the caller must handle
// that.
std::optional<TrustDecision> parse_trust_decision(std::string_view text) {
    if (text == "reject") return TrustDecision::Reject;
    if (text == "trust") return TrustDecision::Trust;
    if (text == "replace") return TrustDecision::Replace;
    return std::nullopt;
}

SessionQueues make_session_queues(asio::any_io_executor executor) {
    auto [control_tx, control_rx] = queue::make_queue<Control>(executor, kControlCapacity);
    auto [event_tx, event_rx] = queue::make_queue<Event>(executor, kEventCapacity);
    // Room for a single decision that has not been read yet.
    auto [trust_tx, trust_rx] = queue::make_queue<TrustDecision>(executor, 1);
    auto [ack_tx, ack_rx] = queue::make_queue<std::uint64_t>(executor, kAckCapacity);
    kestrovan::support::CancellationToken token;
    // Both halves point to the same flag, so a change made through one is seen by the other.
    auto held = std::make_shared<std::atomic<bool>>(false);
    return SessionQueues{
        SessionChannels{std::move(control_rx), std::move(event_tx), std::move(trust_rx),
                        std::move(ack_rx), token, held},
        SessionHandles{std::move(control_tx), std::move(event_rx), std::move(trust_tx),
                       std::move(ack_tx), token, held},
    };
}

}  // namespace kestrovan_ssh
