// The page's update commands.
#include "kestrovan/manifest/contract.hpp"
#include "updates/state.hpp"
#include "updates/updates.hpp"

#include "arguments/updates_check.hpp"
#include "arguments/updates_install.hpp"
#include "arguments/updates_window_state.hpp"

namespace kestrovan::updates {

// Connects the page's commands to the update functions: arguments are read first where a command
// has them, then the work runs, and a failure goes back as its code. The handlers keep a reference
// to app, which must outlive the dispatcher.
void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    using dispatch::Reply;

    dispatcher.add_sync("updates_status", [&app](platform::Call&) -> Reply {
        auto status = snapshot(app);
        if (!status) return support::fail(manifest::rejections::kUpdateState);
        return to_json(*status);
    });

    dispatcher.add_sync("updates_window_state", [&app](platform::Call& call) -> Reply {
        auto args = arguments::UpdatesWindowState::read(call);
        if (!args) return support::fail(std::move(args).error());
        // Keeps one entry per window, the latest report replacing the earlier one. It is stored
        // before open work is looked up, so the report stays even if that lookup fails.
        auto stored = app.state<Updates>().safe_windows.with(
            [&](std::map<std::string, bool>& safe) { safe[call.window] = args->safe; });
        if (!stored) return support::fail(manifest::rejections::kUpdateState);
        auto open = has_open_work(app, app.shell().window_labels());
        if (!open) return support::fail(open.error());
        return nlohmann::ordered_json(*open);
    });

    // Turns a Status into a reply, with JSON null for success. The async handlers capture it by
    // value because this local is gone by the time they run.
    auto answer = [](const support::Status& done) -> Reply {
        if (!done) return support::fail(done.error());
        return nlohmann::ordered_json(nullptr);
    };

    dispatcher.add_async("updates_check",
                         [&app, answer](platform::Call& call) -> asio::awaitable<Reply> {
                             auto args = arguments::UpdatesCheck::read(call);
                             if (!args) co_return support::fail(std::move(args).error());
                             // Leaving out manual counts as an asked-for check, which ignores the
                             // interval and reports a missing key. With false, a check that is not
                             // due answers null without contacting the feed.
                             co_return answer(co_await check(app, args->manual.value_or(true)));
                         });

    dispatcher.add_async("updates_download",
                         [&app, answer](platform::Call&) -> asio::awaitable<Reply> {
                             co_return answer(co_await download(app));
                         });

    dispatcher.add_async("updates_install",
                         [&app, answer](platform::Call& call) -> asio::awaitable<Reply> {
                             auto args = arguments::UpdatesInstall::read(call);
                             if (!args) co_return support::fail(std::move(args).error());
                             // Named, not a temporary inside the co_await: the compiler mishandles
                             // those.
                             auto installing = install(app, call.window, args->close_tabs);
                             // An awaitable can be awaited only once and cannot be copied, hence
                             // the move.
                             co_return answer(co_await std::move(installing));
                         });
}

}  // namespace kestrovan::updates
