// Reading the start-up script's output up to its ready line, with one sudo answer.
#include <charconv>

#include "kestrovan/ssh/startup.hpp"
#include "kestrovan/support/utf8.hpp"

namespace kestrovan_ssh::startup {

using kestrovan::support::fail;
using kestrovan::support::Result;

namespace {

constexpr std::size_t kScriptOutputLimit = 65536;
constexpr std::string_view kEnd = ":END";

// ":<pid>" with the pid a 32-bit decimal number above 1 (a leading "+" is allowed).
std::optional<std::uint32_t> parse_context(std::string_view text) {
    if (!kestrovan::support::is_valid_utf8(text) || !text.starts_with(':')) return std::nullopt;
    std::string_view number = text.substr(1);
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty()) return std::nullopt;
    // Rejects signs and spaces inside the number, so ":+4321" gives 4321 while ":-5" and ":12 3"
    // give nothing. A number too large for 32 bits, such as 4294967296, passes here and fails in
    // the conversion below.
    for (char c : number)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size() || value <= 1)
        return std::nullopt;
    return value;
}

// A position found in the result counts from `at`, not from the start of the buffer. `at` must not
// exceed the buffer's size; the end of a found marker meets this.
std::span<const std::uint8_t> after(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::span<const std::uint8_t>(bytes).subspan(at);
}

}  // namespace

// Gathers output until the line printed by the script from Startup::create is complete: the ready
// marker, ":", the shell's pid and ":END". A sudo prompt met before that is answered from the
// stored password. Output is searched as a whole after each message, because a marker can arrive
// split over several.
asio::awaitable<Result<Prepared>> Startup::prepare(ScriptChannel& channel,
                                                   const queue::Sender<Event>& events) {
    std::vector<std::uint8_t> buffer;
    for (;;) {
        ScriptChannel::Message message = co_await channel.receive();
        if (message.kind == ScriptChannel::Kind::ended)
            co_return fail(
                "Remote startup failed. Check the directory, command syntax and sudo "
                "permissions. A Unix shell is required.");
        if (message.kind != ScriptChannel::Kind::data) continue;

        buffer.insert(buffer.end(), message.bytes.begin(), message.bytes.end());
        // Checked before the search, so a ready line does not help once the buffer is over the
        // limit; exactly 65536 bytes still pass.
        if (buffer.size() > kScriptOutputLimit)
            co_return fail("The server sent too much output during startup.");

        if (auto marker = find(buffer, ready_marker_)) {
            std::size_t context = *marker + ready_marker_.size();
            // Without the end mark the pid may be cut short, so nothing is parsed yet and the loop
            // goes on to wait for more.
            if (auto end = find(after(buffer, context), kEnd)) {
                std::string_view between(reinterpret_cast<const char*>(buffer.data()) + context,
                                         *end);
                auto pid = parse_context(between);
                if (!pid) co_return fail("Invalid remote shell context.");
                auto first = buffer.begin() + static_cast<std::ptrdiff_t>(*marker);
                // `*end` counts from `context`. With the 48-byte marker at 10, `context` is 58;
                // ":4321" puts `*end` at 5, so bytes 10 to 66 go. Output before and after the line
                // is kept and returned in order.
                auto last =
                    buffer.begin() + static_cast<std::ptrdiff_t>(context + *end + kEnd.size());
                buffer.erase(first, last);
                co_return Prepared{std::move(buffer), *pid};
            }
        }

        auto prompt = find(buffer, sudo_marker_);
        if (!prompt) continue;
        auto first = buffer.begin() + static_cast<std::ptrdiff_t>(*prompt);
        // Left in place, this prompt would be found again after the next message and taken for a
        // second one.
        buffer.erase(first, first + static_cast<std::ptrdiff_t>(sudo_marker_.size()));
        // Empty either because no password was kept at creation or because it was already spent on
        // an earlier prompt.
        if (!sudo_password_) {
            Event asking = event::Phase{Phase::sudo_password_required};
            (void)co_await events.send(std::move(asking));
            co_return fail(
                "Sudo requires a password or rejected it. Check the sudo password and server "
                "permissions.");
        }
        // Written at most once: a second prompt means it was refused.
        kestrovan::support::SecretBytes answer;
        answer.append(sudo_password_->view());
        answer.push_back('\n');
        // Dropped before the write, so it counts as spent even if sending fails.
        sudo_password_.reset();
        bool written = co_await channel.send(answer);
        answer.clear();
        if (!written) co_return fail("Could not authenticate sudo.");
    }
}

}  // namespace kestrovan_ssh::startup
