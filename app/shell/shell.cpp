#include "shell/shell.hpp"

#include <algorithm>

#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/hop_trace.hpp"
#include "language/language.hpp"
#include "shell/announcement.hpp"
#include "shell/menu.hpp"
#include "shell/page_watch.hpp"
#include "shell/spare.hpp"

#include "arguments/sync_layout_menu.hpp"
#include "arguments/sync_tab_strip.hpp"
#include "arguments/tab_transfer_ready.hpp"

namespace kestrovan::shell {

bool Shell::has_pending_transfers() {
    auto any = pending.with([](auto& table) { return !table.empty(); });
    // An unusable table may hide a move under way: count it as one, so that nothing
    // that needs every tab settled goes ahead.
    return !any || *any;
}

void Shell::window_event(const platform::WindowEvent& event) {
    const auto& label = event.label;
    switch (event.kind) {
        case platform::WindowEventKind::focus_gained:
            (void)focus_order.with([&](auto& order) {
                std::erase(order, label);
                order.push_back(label);
            });
            break;
        case platform::WindowEventKind::destroyed:
            (void)focus_order.with([&](auto& order) { std::erase(order, label); });
            (void)tab_strips.with([&](auto& table) { table.erase(label); });
            (void)layouts.with([&](auto& table) { table.erase(label); });
            (void)pending.with([&](auto& table) { table.erase(label); });
            forget_spare(label);
            break;
        case platform::WindowEventKind::focus_lost:
        case platform::WindowEventKind::page_ended:
        case platform::WindowEventKind::page_stalled:
        case platform::WindowEventKind::page_answering:
            break;
    }
}

std::optional<std::string> Shell::last_workspace(
    const std::vector<std::string>& open_windows,
    const std::function<bool(const std::string&)>& focused) {
    for (const auto& label : open_windows)
        if (focused(label)) return label;
    auto order = focus_order.with([](auto& o) { return o; });
    if (order) {
        for (auto it = order->rbegin(); it != order->rend(); ++it)
            if (std::find(open_windows.begin(), open_windows.end(), *it) != open_windows.end())
                return *it;
    }
    if (std::find(open_windows.begin(), open_windows.end(), "main") != open_windows.end())
        return std::string("main");
    return std::nullopt;
}

support::Status setup(App& app) {
    return setup_menu(app);
}

void window_event(App& app, const platform::WindowEvent& event) {
    auto& state = app.state<Shell>();
    state.window_event(event);
    if (event.kind != platform::WindowEventKind::focus_gained) return;
    auto layout = state.layouts.with([&](auto& table) -> std::optional<Layout> {
        auto found = table.find(event.label);
        if (found == table.end()) return std::nullopt;
        return found->second;
    });
    if (layout && *layout) (void)show_layout(app, **layout);
}

std::optional<std::string> last_workspace(App& app) {
    return app.state<Shell>().last_workspace(app.shell().window_labels(),
                                             [&](const std::string& label) {
                                                 auto focused = app.shell().is_focused(label);
                                                 return focused && *focused;
                                             });
}

namespace {

constexpr auto kSpareAfterStart = std::chrono::seconds(1);

// The destination's one answer to a waiting move: by "window_ready" (no tab id) or by
// "tab_transfer_ready" (the tab id must be the reserved one).
dispatch::Reply answer_move(Shell& shell, const std::string& window,
                            const std::optional<std::string>& tab_id, bool accepted) {
    const bool by_window = !tab_id.has_value();
    auto sent = shell.pending.with([&](auto& table) -> support::Status {
        auto found = table.find(window);
        if (found == table.end() || (tab_id && found->second.transfer.tab.id != *tab_id))
            return support::fail(by_window ? manifest::rejections::kTabTransferCancelled
                                           : manifest::rejections::kTabTransferExpired);
        auto& pending = found->second;
        if (!pending.ready) return support::fail(manifest::rejections::kTabAlreadyReady);
        auto sender = std::move(*pending.ready);
        pending.ready.reset();
        if (sender.try_send(accepted) != support::queue::SendResult::sent)
            return support::fail(by_window ? manifest::rejections::kSourceWindowUnavailable
                                           : manifest::rejections::kSourceWindowClosed);
        return {};
    });
    if (!sent)
        return support::fail(by_window ? manifest::rejections::kTabNotTransferred
                                       : manifest::rejections::kWindowStateUnavailable);
    if (!*sent) return support::fail(std::move(*sent).error());
    return dispatch::Value(nullptr);
}

}  // namespace

void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    // Shows and focuses the calling window once its page has finished starting. In a
    // window opened for a moved tab it is also the signal that the tab has arrived. A spare
    // window stays hidden: its tab comes later, and it shows once that has arrived.
    dispatcher.add_sync("window_ready", [&app](platform::Call& call) -> dispatch::Reply {
        support::hop_trace::mark("window_ready");
        // A page started again after its own ended: the window is there already, and no
        // move waits for it. A spare not yet claimed stays hidden.
        if (restarted_page_ready(app, call.window)) {
            if (app.shell().has_window(call.window)) (void)app.shell().show_window(call.window);
            return dispatch::Value(nullptr);
        }
        if (spare_page_started(app, call.window)) return dispatch::Value(nullptr);
        if (auto shown = app.shell().show_window(call.window); !shown)
            return support::fail(shown.error());
        if (auto focused = app.shell().focus_window(call.window); !focused)
            return support::fail(focused.error());
        if (call.window == "main") {
            // The first window is up: the window for the next tab moved out of it is made
            // now, while nothing waits for it, but not in the way of the first window's start.
            prepare_spare_later(app, kSpareAfterStart);
            return dispatch::Value(nullptr);
        }
        return answer_move(app.state<Shell>(), call.window, std::nullopt, true);
    });

    // The tab that waits for the calling window; it stays waiting until the move ends.
    dispatcher.add_sync("initial_window_tab", [&app](platform::Call& call) -> dispatch::Reply {
        support::hop_trace::mark("initial_window_tab");
        auto waiting = app.state<Shell>().pending.with([&](auto& table) -> dispatch::Value {
            auto found = table.find(call.window);
            if (found == table.end()) return nullptr;
            return found->second.transfer.to_json();
        });
        support::hop_trace::mark("window_tab_sent");
        if (!waiting) return support::fail(manifest::rejections::kTabNotRetrieved);
        return std::move(*waiting);
    });

    // An existing window's answer to a tab sent to it.
    dispatcher.add_sync("tab_transfer_ready", [&app](platform::Call& call) -> dispatch::Reply {
        auto args = arguments::TabTransferReady::read(call);
        if (!args) return support::fail(args.error());
        auto& [tab_id, accepted] = *args;
        return answer_move(app.state<Shell>(), call.window, tab_id, accepted);
    });

    dispatcher.add_sync("sync_tab_strip", [&app](platform::Call& call) -> dispatch::Reply {
        auto args = arguments::SyncTabStrip::read(call);
        if (!args) return support::fail(args.error());
        auto& [bounds] = *args;
        if (!bounds.within_limits())
            return support::fail(manifest::rejections::kInvalidTabStripBounds);
        auto stored =
            app.state<Shell>().tab_strips.with([&](auto& table) { table[call.window] = bounds; });
        if (!stored) return support::fail(stored.error());
        return dispatch::Value(nullptr);
    });

    dispatcher.add_sync("sync_layout_menu", [&app](platform::Call& call) -> dispatch::Reply {
        auto args = arguments::SyncLayoutMenu::read(call);
        if (!args) return support::fail(args.error());
        auto& [layout] = *args;
        auto stored =
            app.state<Shell>().layouts.with([&](auto& table) { table[call.window] = layout; });
        if (!stored) return support::fail(stored.error());
        auto focused = app.shell().is_focused(call.window);
        if (!focused || !*focused) return dispatch::Value(nullptr);
        if (auto shown = show_layout(app, layout); !shown) return support::fail(shown.error());
        return dispatch::Value(nullptr);
    });

    register_move(dispatcher, app);
    register_announcement(dispatcher, app);
    language::register_commands(dispatcher, app);
}

}  // namespace kestrovan::shell
