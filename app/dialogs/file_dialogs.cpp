/*
 * Turns the shell's callback-style file dialogs into something a coroutine can await. `native`
 * packs a request into a function that shows the right dialog, and `answer_of` posts that function
 * to the application, then suspends until the callback sends the answer through a one-shot
 * channel. Cancelling is a successful, empty answer; failures carry the caller's text.
 */
#include "dialogs/file_dialogs.hpp"

#include <asio/this_coro.hpp>

#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/oneshot.hpp"
#include "language/language.hpp"

namespace kestrovan::dialogs {

asio::awaitable<Answer> answer_of(std::function<void(platform::FileChoice)> show,
                                  std::string failure) {
    auto executor = co_await asio::this_coro::executor;
    support::OneShot<platform::FileAnswer> answer(executor);
    // The channel is captured by value in both closures, since the dialog's callback may run long
    // after the posted function has returned.
    platform::Application::post([show = std::move(show), answer] {
        show([answer](platform::FileAnswer chosen) { answer.send(std::move(chosen)); });
    });
    auto chosen = co_await answer.receive();
    // A window that is gone or an entry that is not a local file is no cancel.
    if (!chosen || !*chosen) co_return support::fail(failure);
    // The optional left after unwrapping may be empty, which is how a cancel reaches the caller.
    co_return std::move(**chosen);
}

Ask native(App& app) {
    return [&app](const std::string& window, const Request& request) -> asio::awaitable<Answer> {
        // Window and request are captured as copies because this closure is handed on to run
        // later, apart from the caller's references.
        auto show = [&app, window, request](platform::FileChoice done) {
            // The pattern gets its dot here: extension "json" becomes "*.json".
            std::vector<platform::FileFilter> filters{
                {request.filter_name, {"*." + request.extension}}};
            std::string title = language::text(app, request.title);
            if (request.save) {
                app.shell().save_file_dialog(
                    window, platform::SaveFileOptions{title, request.suggested_name, filters},
                    std::move(done));
            } else {
                platform::OpenFileOptions options;
                options.title = std::move(title);
                options.filters = std::move(filters);
                app.shell().open_file_dialog(window, options, std::move(done));
            }
        };
        // Named, not a temporary inside the co_await: the compiler mishandles those.
        auto asking = answer_of(std::move(show), manifest::rejections::kDialogUnavailable);
        co_return co_await std::move(asking);
    };
}

}  // namespace kestrovan::dialogs
