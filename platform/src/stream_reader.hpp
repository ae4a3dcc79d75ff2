// Reads the messages a page sends back on its stream connection, on a thread of its own:
// each is a length (u32 LE) and that many bytes. The reader ends when the connection does
// (the outbox shuts it down when the page goes) or a message is too large.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "kestrovan/support/unique_fd.hpp"

namespace kestrovan::platform {

// Receives exactly `size` bytes (blocking); false when the connection ended or failed first.
bool read_exactly(int fd, std::uint8_t* out, std::size_t size);

class StreamReader {
  public:
    using Handler = std::function<void(std::vector<std::uint8_t> message)>;

    StreamReader(support::UniqueFd connection, std::size_t limit, Handler handler);
    // Shuts the connection down and waits for the thread.
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

  private:
    void run();

    support::UniqueFd connection_;
    std::size_t limit_;
    Handler handler_;
    std::thread thread_;
};

}  // namespace kestrovan::platform
