#include "dispatcher.hpp"

#include <memory>

#include "kestrovan/manifest/contract.hpp"

namespace kestrovan::dispatch {

namespace {

void answer(platform::Call& call, Reply reply) {
    if (reply)
        call.responder.resolve(*reply);
    else
        call.responder.reject(std::move(reply).error());
}

void answer(platform::Call& call, DetailedReply reply) {
    if (reply) return call.responder.resolve(*reply);
    auto refusal = std::move(reply).error();
    call.responder.reject(std::move(refusal.error), refusal.detail);
}

// An exception is a fault in a body, never an answer the page should rely on;
// it still must not leave the call hanging or cross into the shell.
constexpr const char* kInternalError = manifest::rejections::kCommandFailedUnexpectedly;

// Runs an asynchronous body as a runtime task and answers the call with what it gives.
template <class Body>
void spawn_answer(support::Runtime& runtime, std::shared_ptr<platform::Call> owned, Body body) {
    runtime.spawn([owned, body]() -> asio::awaitable<void> {
        try {
            answer(*owned, co_await body(*owned));
        } catch (...) {
            owned->responder.reject(kInternalError);
        }
    });
}

}  // namespace

void Dispatcher::add_sync(std::string name, SyncBody body) {
    commands_[std::move(name)] = Entry{std::move(body), {}, {}};
}

void Dispatcher::add_async(std::string name, AsyncBody body) {
    commands_[std::move(name)] = Entry{{}, std::move(body), {}};
}

void Dispatcher::add_detailed(std::string name, DetailedBody body) {
    commands_[std::move(name)] = Entry{{}, {}, std::move(body)};
}

std::vector<std::string> Dispatcher::names() const {
    std::vector<std::string> names;
    for (const auto& [name, entry] : commands_) names.push_back(name);
    return names;
}

bool Dispatcher::dispatch(platform::Call& call) {
    auto it = commands_.find(call.name);
    if (it == commands_.end()) return false;
    if (it->second.sync) {
        try {
            answer(call, it->second.sync(call));
        } catch (...) {
            call.responder.reject(kInternalError);
        }
        return true;
    }
    auto owned = std::make_shared<platform::Call>(std::move(call));
    if (it->second.detailed)
        spawn_answer(runtime_, std::move(owned), it->second.detailed);
    else
        spawn_answer(runtime_, std::move(owned), it->second.async);
    return true;
}

}  // namespace kestrovan::dispatch
