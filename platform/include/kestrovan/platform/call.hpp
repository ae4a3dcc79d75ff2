// One command call from a page: name, arguments, calling window, and the one answer.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "kestrovan/platform/channel.hpp"

namespace kestrovan::platform {

// Answers a call exactly once, from any thread; later answers are ignored.
class Responder {
  public:
    using Sink = std::function<void(bool ok, std::string json_or_error)>;
    // A refusal with what the page may show beside its code (JSON text).
    using DetailSink = std::function<void(std::string error, std::string detail_json)>;
    Responder() = default;
    // Without a detail sink a refusal's detail is dropped and its code answers alone.
    explicit Responder(Sink sink, DetailSink detailed = {});
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept = default;
    // A responder dropped without answering rejects the call, so no call is left hanging.
    ~Responder();

    void resolve(const nlohmann::ordered_json& value);
    void reject(std::string error);
    void reject(std::string error, const nlohmann::ordered_json& detail);
    bool answered() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

struct Call {
    std::string name;
    nlohmann::json args;  // always an object
    std::string window;   // label of the calling window
    Responder responder;
    // Turns a channel reference found in the arguments into a channel of the calling page.
    std::function<Channel(std::uint32_t id)> open_channel;
};

}  // namespace kestrovan::platform
