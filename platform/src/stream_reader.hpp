// Reads the messages a page sends back on its stream connection, on a thread of its own:
// each is a length (u32 LE) and that many bytes. The reader ends when the connection does
// (the outbox shuts it down when the page goes) or a message is too large.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "kestrovan/support/unique_fd.hpp"

namespace kestrovan::platform {

// Receives exactly `size` bytes (blocking); false when the connection ended or failed first.
bool read_exactly(int fd, std::uint8_t* out, std::size_t size);

using MessageHandler = std::function<void(std::vector<std::uint8_t> message)>;

// Cuts the bytes received into messages, however the reads split them. Calls may carry
// secrets: bytes it has handed on or holds when it goes leave no copy here.
class MessageSplitter {
  public:
    explicit MessageSplitter(std::size_t limit) : limit_(limit) {}
    ~MessageSplitter();
    MessageSplitter(const MessageSplitter&) = delete;
    MessageSplitter& operator=(const MessageSplitter&) = delete;

    // Takes the next bytes received and hands over every message they complete, in
    // order. False at a message over the limit: nothing after it is handed over.
    bool take(std::span<const std::uint8_t> bytes, const MessageHandler& handler);

  private:
    // Hands over the whole messages at the start of `data`; `at` ends where the first
    // incomplete one starts. False at a message over the limit.
    bool split(std::span<const std::uint8_t> data, std::size_t& at, const MessageHandler& handler);

    std::size_t limit_;
    std::vector<std::uint8_t> pending_;
};

// Reads messages from `fd` until the connection ends (true) or one is over `limit`
// (false). Blocks; the thread of a StreamReader runs it.
bool read_messages(int fd, std::size_t limit, const MessageHandler& handler);

class StreamReader {
  public:
    using Handler = MessageHandler;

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
