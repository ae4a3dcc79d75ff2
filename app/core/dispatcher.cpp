#include "dispatcher.hpp"

#include <memory>

namespace kestrovan::dispatch {

namespace {

void answer(platform::Call& call, Reply reply) {
    if (reply)
        call.responder.resolve(*reply);
    else
        call.responder.reject(std::move(reply).error());
}

// An exception is a fault in a body, never an answer the page should rely on;
// it still must not leave the call hanging or cross into the shell.
constexpr const char* kInternalError = "The command failed unexpectedly.";

}  // namespace

void Dispatcher::add_sync(std::string name, SyncBody body) {
    commands_[std::move(name)] = Entry{std::move(body), {}};
}

void Dispatcher::add_async(std::string name, AsyncBody body) {
    commands_[std::move(name)] = Entry{{}, std::move(body)};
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
    auto body = it->second.async;
    runtime_.spawn([owned, body]() -> asio::awaitable<void> {
        try {
            answer(*owned, co_await body(*owned));
        } catch (...) {
            owned->responder.reject(kInternalError);
        }
    });
    return true;
}

}  // namespace kestrovan::dispatch
