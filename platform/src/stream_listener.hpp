// Where web processes connect their pages' streams: an abstract local socket with a random
// name. A connection counts only when its peer runs as this user and its hello carries this
// shell's token; it is then handed over with the page id it named.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "kestrovan/support/result.hpp"
#include "kestrovan/support/unique_fd.hpp"
#include "stream_hello.hpp"

namespace kestrovan::platform {

class StreamListener {
  public:
    // Runs on the listener's own thread.
    using Accepted = std::function<void(std::uint64_t page_id, support::UniqueFd connection)>;

    static support::Result<std::unique_ptr<StreamListener>> start(Accepted accepted);
    ~StreamListener();
    StreamListener(const StreamListener&) = delete;
    StreamListener& operator=(const StreamListener&) = delete;

    // The abstract socket name, without its leading zero byte.
    const std::string& address() const { return address_; }
    std::span<const std::uint8_t> token() const { return token_; }

  private:
    StreamListener(support::UniqueFd socket, std::string address, Accepted accepted);
    void accept_loop();
    void admit(support::UniqueFd connection) const;

    support::UniqueFd socket_;
    std::string address_;
    std::array<std::uint8_t, stream_hello::kTokenSize> token_{};
    Accepted accepted_;
    std::thread thread_;
};

}  // namespace kestrovan::platform
