/*
 * Reads and offers the primary selection through the application's shell, which is reached by work
 * posted to the main loop. A read suspends its coroutine on a one-shot answer until the shell's
 * callback delivers the text; a set posts the text and replies at once. Both check the lock before
 * they post anything.
 */
#include "sessions/primary_selection.hpp"

#include <asio/this_coro.hpp>
#include <optional>
#include <string>

#include "kestrovan/support/oneshot.hpp"
#include "security/state.hpp"

#include "arguments/primary_selection_set.hpp"

namespace kestrovan::sessions::primary_selection {

namespace {

using dispatch::Reply;
using dispatch::Value;

asio::awaitable<Reply> read(App& app) {
    if (!app.state<security::Security>().unlocked())
        co_return support::fail(security::code::locked);
    auto executor = co_await asio::this_coro::executor;
    support::OneShot<std::optional<std::string>> answer(executor);
    // The selection's owner answers through the main loop; nothing here waits on it.
    platform::Application::post([&app, answer] {
        if (!app.has_shell()) {
            // Answers here too, so that a read without a shell ends in null instead of waiting for
            // a callback that was never requested.
            answer.send(std::nullopt);
            return;
        }
        app.shell().request_primary_text(
            [answer](std::optional<std::string> text) { answer.send(std::move(text)); });
    });
    auto text = co_await answer.receive();
    // The outer optional is empty when no answer came, the inner one when there is no text; both
    // become null.
    if (!text || !*text) co_return Value(nullptr);
    co_return Value(std::move(**text));
}

asio::awaitable<Reply> set(App& app, std::string text) {
    if (!app.state<security::Security>().unlocked())
        co_return support::fail(security::code::locked);
    // The posted function owns the text, since it may run after this coroutine has returned; its
    // outcome is not reported.
    platform::Application::post([&app, text = std::move(text)] {
        if (app.has_shell()) (void)app.shell().set_primary_text(text);
    });
    co_return Value(nullptr);
}

}  // namespace

void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    dispatcher.add_async(
        "primary_selection_read",
        [&app](platform::Call&) -> asio::awaitable<Reply> { co_return co_await read(app); });
    dispatcher.add_async("primary_selection_set",
                         [&app](platform::Call& call) -> asio::awaitable<Reply> {
                             auto args = arguments::PrimarySelectionSet::read(call);
                             if (!args) co_return support::fail(std::move(args).error());
                             auto [text] = std::move(*args);
                             co_return co_await set(app, std::move(text));
                         });
}

}  // namespace kestrovan::sessions::primary_selection
