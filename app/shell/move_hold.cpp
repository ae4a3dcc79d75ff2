/*
 * Pauses a coroutine at a named step for a driver outside the process, using a file as the signal.
 * The environment is read again on each call, and unless it names this step the coroutine ends
 * without suspending. Otherwise the label goes into the file, and the coroutine polls until the
 * file is gone or the limit passes.
 */
#include "shell/move_hold.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace kestrovan::shell {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(20);
constexpr auto kLongest = std::chrono::seconds(60);

// The file to hold at `step` with, when a test driver asks for one.
std::optional<std::string> hold_file(std::string_view step) {
    const char* automation = std::getenv("KESTROVAN_AUTOMATION");
    const char* hold = std::getenv("KESTROVAN_TEST_MOVE_HOLD");
    if (!automation || std::string_view(automation) != "1" || !hold) return std::nullopt;
    std::string_view value(hold);
    // Only the first colon splits, so the path may hold more: "answered:C:/hold" gives the file
    // "C:/hold".
    auto colon = value.find(':');
    if (colon == std::string_view::npos || value.substr(0, colon) != step) return std::nullopt;
    auto file = value.substr(colon + 1);
    if (file.empty()) return std::nullopt;
    return std::string(file);
}

}  // namespace

asio::awaitable<void> hold_for_test(std::string_view step, const std::string& destination) {
    auto file = hold_file(step);
    if (!file) co_return;
    std::error_code ignored;
    // Written whole, then renamed, so the test never reads half a label.
    const std::string partial = *file + ".part";
    std::ofstream(partial, std::ios::trunc) << destination;
    std::filesystem::rename(partial, *file, ignored);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto until = std::chrono::steady_clock::now() + kLongest;
    // A file that cannot be queried counts as removed, so an error ends the hold.
    while (std::filesystem::exists(*file, ignored) && std::chrono::steady_clock::now() < until) {
        timer.expires_after(kPoll);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace kestrovan::shell
