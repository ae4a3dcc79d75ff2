/*
 * Turns the shell's callback-style file dialogs into something a task can await: the request is
 * posted to the main thread, the dialog's callback sends its answer into a one-shot, and the
 * waiting task resumes with it.
 */
#include "core/file_dialogs.hpp"

#include <asio/this_coro.hpp>

#include "kestrovan/support/oneshot.hpp"

namespace kestrovan::dialogs {

Ask native(App& app) {
    return [&app](const std::string& window, const Request& request) -> asio::awaitable<Answer> {
        using Chosen = platform::FileAnswer;
        auto executor = co_await asio::this_coro::executor;
        support::OneShot<Chosen> answer(executor);
        // The window name and request are copied for the later run on the main thread, but app is
        // held by reference, so it must outlive the returned function and the posted work.
        platform::Application::post([&app, window, request, answer] {
            std::vector<platform::FileFilter> filters{
                {request.filter_name, {"*." + request.extension}}};
            auto done = [answer](Chosen chosen) { answer.send(std::move(chosen)); };
            if (request.save) {
                app.shell().save_file_dialog(
                    window, platform::SaveFileOptions{{}, request.suggested_name, filters}, done);
            } else {
                app.shell().open_file_dialog(window, platform::OpenFileOptions{{}, filters}, done);
            }
        });
        auto chosen = co_await answer.receive();
        // A window that is gone or an entry that is not a local file is no cancel.
        if (!chosen || !*chosen) co_return support::fail("dialog-unavailable");
        co_return std::move(**chosen);
    };
}

}  // namespace kestrovan::dialogs
