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
#include "kestrovan/manifest/manifest.hpp"
#include "kestrovan/support/uuid.hpp"
#include "shell/shell.hpp"

namespace kestrovan::shell {

namespace {

// KESTROVAN_SPARE_WINDOW=0: every move into a new window builds its own, to compare with.
bool spares_wanted() {
    const char* value = std::getenv("KESTROVAN_SPARE_WINDOW");
    return !value || std::string_view(value) != "0";
}

void prepare_spare(App& app) {
    if (!spares_wanted() || !app.has_shell() || lifecycle::RESTARTING.load() ||
        app.shell().has_spare_window() || app.shell().window_labels().empty())
        return;
    auto config = moved_tab_window("terminal-" + support::new_uuid_v4());
    if (!config) return;
    config->spare = true;
    support::OneShot<bool> claimed(app.runtime().executor());
    auto& spares = app.state<Shell>().spares;
    if (!spares.with([&](auto& table) { table.emplace(config->label, claimed); })) return;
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

std::optional<support::OneShot<bool>> take_spare(Shell& shell, const std::string& label) {
    auto taken = shell.spares.with([&](auto& table) -> std::optional<support::OneShot<bool>> {
        auto found = table.find(label);
        if (found == table.end()) return std::nullopt;
        auto claimed = found->second;
        table.erase(found);
        return claimed;
    });
    return taken ? std::move(*taken) : std::nullopt;
}

}  // namespace

support::Result<platform::WindowConfig> moved_tab_window(const std::string& label) {
    auto context = manifest::build_context();
    if (!context || context->windows.empty())
        return support::fail("Window configuration not found.");
    auto config = manifest_adapter::window_config(context->windows.front());
    config.label = label;
    config.focus = false;
    config.visible = false;
    return config;
}

void prepare_spare_later(App& app, std::chrono::milliseconds delay) {
    if (spares_wanted()) app.runtime().spawn(prepare_after(app, delay));
}

void spare_claimed(App& app, const std::string& label) {
    if (auto claimed = take_spare(app.state<Shell>(), label)) claimed->send(true);
}

void Shell::forget_spare(const std::string& label) {
    if (auto claimed = take_spare(*this, label)) claimed->close();
}

asio::awaitable<void> wait_while_spare(App& app, const std::string& label) {
    auto spare = app.state<Shell>().spares.with([&](auto& table) {
        auto found = table.find(label);
        return found == table.end() ? std::nullopt : std::optional(found->second);
    });
    if (!spare || !*spare) co_return;
    auto claimed = (*spare)->ready();
    co_await std::move(claimed);
}

}  // namespace kestrovan::shell
