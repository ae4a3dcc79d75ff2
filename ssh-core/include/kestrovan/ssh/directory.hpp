// The remote shell's working directory: a probe script that prints the directory of a
// process, and the tracker that reports it to the terminal view on a channel of its own.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovan/ssh/channels.hpp"
#include "kestrovan/ssh/startup.hpp"
#include "kestrovan/support/notifier.hpp"
#include "kestrovan/support/wake_signal.hpp"

namespace kestrovan_ssh::branch {
class Transport;
}

namespace kestrovan_ssh::directory {

// A shell script printing the working directory of `pid`. When strict, it prints only
// while that shell sits idle in its terminal's foreground.
std::string probe(std::uint32_t pid, bool strict);

// The server-side loop: one probe answer, framed by 0x1E and 0x1F, per line read.
std::string tracking_script(std::uint32_t pid);

// Absolute, at most 4096 characters, no control character.
bool valid_directory(std::string_view text);

// One answer of the tracking loop taken from the front of `buffer` (bytes after it are
// dropped): nothing while the frame is incomplete, else the directory or none.
std::optional<std::optional<std::string>> take_answer(std::vector<std::uint8_t>& buffer);

// Lets the tracker move only while the session loop waits for its next source. Both run
// on the session's strand.
class Turn {
  public:
    explicit Turn(asio::any_io_executor executor) : signal_(std::move(executor)) {}
    void open() {
        open_ = true;
        signal_.wake();
    }
    void close() { open_ = false; }
    asio::awaitable<void> wait() {
        while (!open_) co_await signal_.wait();
    }

  private:
    bool open_ = false;
    kestrovan::support::WakeSignal signal_;
};

struct Tracker {
    // The session's options without directory and command (same sudo password and
    // elevation).
    startup::StartupOptions options;
    std::uint32_t shell_pid = 0;
    std::shared_ptr<branch::Transport> transport;
    queue::Sender<Event> events;
    // Signalled by the session loop when typed input holds a line end.
    kestrovan::support::Notifier& wake;
    Turn& turn;
};

// Sends "directory" whenever the shell's directory changes; ends only with an error
// text, which nobody reports.
asio::awaitable<std::string> track(Tracker& tracker);

}  // namespace kestrovan_ssh::directory
