/*
 * Passes on the one answer of a call: resolving and both ways of rejecting compete for a shared
 * flag, and the destructor rejects when none has claimed it.
 */
#include <atomic>

#include "kestrovan/platform/call.hpp"

namespace kestrovan::platform {

struct Responder::State {
    Sink sink;
    DetailSink detailed;
    std::atomic<bool> answered{false};
};

Responder::Responder(Sink sink, DetailSink detailed) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
    state_->detailed = std::move(detailed);
}

Responder::~Responder() {
    if (state_ && !state_->answered) reject("The command ended without an answer.");
}

void Responder::resolve(const nlohmann::ordered_json& value) {
    // The exchange tests and sets in one step, so of two threads answering at once only one
    // reaches a sink.
    if (!state_ || state_->answered.exchange(true)) return;
    // Invalid UTF-8 is replaced; by default `dump` would throw, with the flag already set and no
    // answer sent.
    state_->sink(true,
                 value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void Responder::reject(std::string error) {
    if (!state_ || state_->answered.exchange(true)) return;
    state_->sink(false, std::move(error));
}

void Responder::reject(std::string error, const nlohmann::ordered_json& detail) {
    if (!state_ || state_->answered.exchange(true)) return;
    // Without a detail sink or a detail, the plain sink gets the error alone.
    if (!state_->detailed || detail.is_null()) return state_->sink(false, std::move(error));
    state_->detailed(std::move(error),
                     detail.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

bool Responder::answered() const {
    return !state_ || state_->answered;
}

}  // namespace kestrovan::platform
