#include <atomic>

#include "kestrovan/platform/call.hpp"

namespace kestrovan::platform {

struct Responder::State {
    Sink sink;
    std::atomic<bool> answered{false};
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
}

Responder::~Responder() {
    if (state_ && !state_->answered) reject("The command ended without an answer.");
}

void Responder::resolve(const nlohmann::ordered_json& value) {
    if (!state_ || state_->answered.exchange(true)) return;
    state_->sink(true,
                 value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void Responder::reject(std::string error) {
    if (!state_ || state_->answered.exchange(true)) return;
    state_->sink(false, std::move(error));
}

bool Responder::answered() const {
    return !state_ || state_->answered;
}

}  // namespace kestrovan::platform
