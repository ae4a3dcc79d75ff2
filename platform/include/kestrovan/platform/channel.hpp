// A per-call ordered channel from the back end into one page. Messages are delivered
// in the order they were sent, never dropped while the page lives; once the page is
// gone (closed or reloaded) sending reports false.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>

namespace kestrovan::platform {

class Outbox;

class Channel {
  public:
    Channel() = default;
    Channel(std::shared_ptr<Outbox> outbox, std::uint64_t page, std::uint32_t id)
        : outbox_(std::move(outbox)), page_(page), id_(id) {}

    bool send(const nlohmann::ordered_json& message) const;
    // Terminal output: reaches the page as {type: "data", sequence, data}.
    bool send_data(std::uint64_t sequence, std::span<const std::uint8_t> bytes) const;
    // Tells the page that nothing more comes on this channel.
    void end() const;

    bool is_open() const;
    // Open, and its page's web process not known to be dead or stuck.
    bool page_answering() const;
    // Runs `callback` once the page side is gone (at once if it already is).
    void on_closed(std::function<void()> callback) const;

    std::uint32_t id() const { return id_; }
    bool valid() const { return outbox_ != nullptr; }

  private:
    std::shared_ptr<Outbox> outbox_;
    std::uint64_t page_ = 0;
    std::uint32_t id_ = 0;
};

}  // namespace kestrovan::platform
