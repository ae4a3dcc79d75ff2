// What a session runs after login: working directory, start-up command, elevation. The
// generated script prints a ready line with the interactive shell's process id; with
// elevation it runs under sudo, whose password prompt is a marker of our own.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovan/ssh/channels.hpp"
#include "kestrovan/support/result.hpp"
#include "kestrovan/support/secret.hpp"

namespace kestrovan_ssh::branch {
class Transport;
}

namespace kestrovan_ssh::startup {

struct StartupOptions {
    std::string working_directory;
    std::string command;
    kestrovan::support::SecretString sudo_password;
    bool elevate_to_root = false;

    // Nothing, "Invalid startup options or sudo password.", or `kCommandTooLong` when the
    // script's command line would not fit the line a server can pass to a shell.
    kestrovan::support::Status validate() const;
    // An explicit copy (the sudo password included).
    StartupOptions clone() const {
        return {working_directory, command, sudo_password.clone(), elevate_to_root};
    }
    // A script is needed for a directory, a command or elevation.
    bool needs_script() const {
        return !working_directory.empty() || !command.empty() || elevate_to_root;
    }
};

// The text as one single-quoted shell word.
std::string quote(std::string_view text);

// A command line that hands `script` to /bin/sh unchanged whatever the login shell that
// runs it: one line that sh, csh and fish all read alike (no line end, no "!", no quote or
// backslash of the script's own), such bytes of the script carried as printf escapes.
std::string sh_command_line(std::string_view script);

// Position of the first occurrence of `pattern` (never empty) in `bytes`.
std::optional<std::size_t> find(std::span<const std::uint8_t> bytes, std::string_view pattern);

// The shell expression the script changes to, if any.
std::optional<std::string> directory_expression(const StartupOptions& options);

// The channel the script runs on, as `Startup::prepare` sees it.
class ScriptChannel {
  public:
    enum class Kind {
        data,   // output, standard or error stream
        ended,  // end of file, close, a refused request, or no more messages
        other,  // anything else (exit status, window adjustment, ...)
    };
    struct Message {
        Kind kind = Kind::other;
        std::vector<std::uint8_t> bytes;
    };

    virtual ~ScriptChannel() = default;
    virtual asio::awaitable<Message> receive() = 0;
    // Writes every byte; false when the channel cannot take them.
    virtual asio::awaitable<bool> send(kestrovan::support::SecretBytes& bytes) = 0;
};

struct Prepared {
    // What came with the ready line, without the line itself.
    std::vector<std::uint8_t> initial_output;
    std::uint32_t shell_pid = 0;
};

class Startup {
  public:
    // Builds the script with fresh markers; keeps the sudo password only when elevating
    // with a non-empty one.
    static Startup create(StartupOptions options);

    const std::string& command_line() const { return command_line_; }
    const std::string& ready_marker() const { return ready_marker_; }
    const std::string& sudo_marker() const { return sudo_marker_; }
    bool holds_sudo_password() const { return sudo_password_.has_value(); }

    // Reads the script's output up to its ready line, answering one sudo prompt with the
    // stored password. No time limit of its own. The Startup must outlive the call.
    asio::awaitable<kestrovan::support::Result<Prepared>> prepare(
        ScriptChannel& channel, const queue::Sender<Event>& events);

  private:
    Startup() = default;
    std::string command_line_;
    std::string ready_marker_;
    std::string sudo_marker_;
    std::optional<kestrovan::support::SecretString> sudo_password_;
};

// The most a command line may hold: Linux passes no single argument (the login shell's
// "-c" line) longer than 128 KiB, its terminating zero byte included.
inline constexpr std::size_t kCommandLineLimit = 131071;
inline constexpr const char* kCommandTooLong =
    "The start-up command is too long to send to the server: quotes and other special characters "
    "take several bytes each. Shorten it or put it in a script on the server.";

// An exec request for a script or probe that could not be sent.
inline constexpr const char* kStartupNotRequested = "Could not request remote startup.";
inline constexpr const char* kStartupTimedOut =
    "Remote startup timed out. Check sudo authentication and server configuration.";

// Whether the server runs commands through a Unix shell: worked out once per connection,
// concurrent callers waiting for the first answer.
asio::awaitable<bool> supports_unix(std::shared_ptr<branch::Transport> transport);

}  // namespace kestrovan_ssh::startup
