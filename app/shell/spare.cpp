/*
 * Builds a hidden window ahead of need and hands it a moved tab once two independent steps have
 * both happened: its page has started and a move has claimed it. The steps may come in either
 * order; `mark_spare` records each under the lock of `spares`, and whichever call completes the
 * pair sends the tab through `send_tab`. That reads the tab from `pending`, so a move must reserve
 * it there before calling `spare_claimed`. Creation runs on the main thread after a delay.
 */
#include "shell/spare.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/main_thread.hpp"
#include "core/manifest_adapter.hpp"
#include "core/restarting.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/manifest/manifest.hpp"
#include "kestrovan/support/hop_trace.hpp"
#include "kestrovan/support/uuid.hpp"
#include "shell/shell.hpp"

namespace kestrovan::shell {

namespace {

// KESTROVAN_SPARE_WINDOW=0: every move into a new window builds its own, to compare with.
bool spares_wanted() {
    const char* value = std::getenv("KESTROVAN_SPARE_WINDOW");
    return !value || std::string_view(value) != "0";
}

// Has to run on the main thread, which `prepare_after` sees to. The conditions are tested here,
// after the delay, because a spare may have appeared or the last window closed in the meantime.
void prepare_spare(App& app) {
    if (!spares_wanted() || !app.has_shell() || lifecycle::RESTARTING.load() ||
        app.shell().has_spare_window() || app.shell().window_labels().empty())
        return;
    auto config = moved_tab_window("terminal-" + support::new_uuid_v4());
    if (!config) return;
    config->spare = true;
    auto& spares = app.state<Shell>().spares;
    // The entry goes in before the window exists, so that a page reporting its start is found by
    // `mark_spare`; when creation fails, the entry is taken out again.
    if (!spares.with([&](auto& table) { table.emplace(config->label, SpareWindow{}); })) return;
    if (!app.shell().create_window(*config))
        (void)spares.with([&](auto& table) { table.erase(config->label); });
}

asio::awaitable<void> prepare_after(App& app, std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    auto prepare = [&app] {
        prepare_spare(app);
        return true;
    };
    co_await on_main(std::move(prepare));
}

// The tab reserved for the window, as an open window receives it; it is dropped at the
// drop point's left, the strip being empty.
support::Status send_tab(App& app, const std::string& label) {
    // Copies the tab out so that the lock is released before the event is emitted. The entry,
    // which also holds the sender of the answer, stays in the table.
    auto transfer = app.state<Shell>().pending.with([&](auto& table) -> std::optional<Transfer> {
        auto found = table.find(label);
        if (found == table.end()) return std::nullopt;
        return found->second.transfer;
    });
    if (!transfer || !*transfer) return support::fail(manifest::rejections::kTabTransferCancelled);
    support::hop_trace::mark("spare_tab_sent");
    return app.emit_to(label, manifest::events::kTabTransfer,
                       {{"transfer", (*transfer)->to_json()}, {"position", 0}});
}

}  // namespace

support::Result<platform::WindowConfig> moved_tab_window(const std::string& label) {
    auto context = manifest::build_context();
    if (!context || context->windows.empty())
        return support::fail(manifest::rejections::kWindowConfigurationMissing);
    auto config = manifest_adapter::window_config(context->windows.front());
    config.label = label;
    config.focus = false;
    config.visible = false;
    return config;
}

void prepare_spare_later(App& app, std::chrono::milliseconds delay) {
    if (spares_wanted()) app.runtime().spawn(prepare_after(app, delay));
}

bool spare_page_started(App& app, const std::string& label) {
    auto both = app.state<Shell>().mark_spare(label, &SpareWindow::started);
    if (!both) return false;
    // A failure here ends the move's wait when the window closes, or at its limit.
    if (*both) (void)send_tab(app, label);
    return true;
}

support::Status spare_claimed(App& app, const std::string& label) {
    auto both = app.state<Shell>().mark_spare(label, &SpareWindow::claimed);
    if (!both) return support::fail(manifest::rejections::kNewWindowClosedEarly);
    return *both ? send_tab(app, label) : support::Status{};
}

// If the page comes first, `started` is set and the call gives false; the claim then sets
// `claimed`, erases the entry and gives true. Testing and erasing under one lock lets just one
// caller see true, so the tab is not sent twice.
std::optional<bool> Shell::mark_spare(const std::string& label, bool SpareWindow::*step) {
    auto marked = spares.with([&](auto& table) -> std::optional<bool> {
        auto found = table.find(label);
        if (found == table.end()) return std::nullopt;
        found->second.*step = true;
        if (!found->second.started || !found->second.claimed) return false;
        table.erase(found);
        return true;
    });
    return marked ? *marked : std::nullopt;
}

void Shell::forget_spare(const std::string& label) {
    (void)spares.with([&](auto& table) { table.erase(label); });
}

}  // namespace kestrovan::shell
