/*
 * Picks a settings program for the current desktop and starts it detached. The command first
 * requires an unlocked vault, then runs the opener on the blocking pool, since starting a process
 * can take time. The opener is passed as an argument list from choice to launch, so nothing is
 * parsed by a shell on the way.
 */
#include "network_settings/network_settings.hpp"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace kestrovan::network_settings {

namespace {

using support::fail;

// Compares whole list items, so "GNOME-Classic" does not match "GNOME". For "ubuntu:GNOME" the
// first pass compares "ubuntu", drops it with its colon, and the second matches. The last item has
// no colon, and substr then takes the rest.
bool desktop_is(std::string_view desktops, std::string_view name) {
    // A colon-separated list, e.g. "ubuntu:GNOME".
    while (!desktops.empty()) {
        const auto colon = desktops.find(':');
        if (desktops.substr(0, colon) == name) return true;
        if (colon == std::string_view::npos) break;
        desktops.remove_prefix(colon + 1);
    }
    return false;
}

}  // namespace

Opener default_opener() {
    // An empty variable counts as unset. The whole value becomes one program name, so spaces in it
    // do not separate arguments.
    if (const char* configured = std::getenv("KESTROVAN_NETWORK_SETTINGS_OPENER");
        configured && *configured)
        return {{configured}};
    const char* current = std::getenv("XDG_CURRENT_DESKTOP");
    const std::string_view desktops = current ? current : "";
    // The order of these tests decides, not the order in the variable: "KDE:GNOME" still selects
    // gnome-control-center.
    if (desktop_is(desktops, "GNOME") || desktop_is(desktops, "Unity") ||
        desktop_is(desktops, "Budgie"))
        return {{"gnome-control-center", "network"}};
    if (desktop_is(desktops, "KDE")) return {{"systemsettings", "kcm_networkmanagement"}};
    return {{"nm-connection-editor"}};
}

support::Status run_opener(const Opener& opener) {
    if (opener.argv.empty()) return fail(kUnavailable);
    std::vector<char*> argv;
    // The pointers borrow the strings of `opener`, which must stay unchanged until the spawn call
    // returns. The list needs a closing null pointer, added below.
    for (const auto& part : opener.argv) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    // GLib starts the program through a short-lived intermediate child and reaps that one,
    // so the program is nobody's child here; a program that cannot be executed is reported
    // back before the call returns.
    GError* error = nullptr;
    // The setup function runs in the child between fork and exec, where only async-signal-safe
    // calls such as setsid are allowed.
    const gboolean started = g_spawn_async(
        nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, [](gpointer) { ::setsid(); }, nullptr,
        nullptr, &error);
    if (error) g_error_free(error);
    if (!started) return fail(kUnavailable);
    return {};
}

asio::awaitable<dispatch::Reply> open_network_settings(security::Security& security,
                                                       support::Runtime& runtime, Opener opener) {
    if (!security.unlocked()) co_return fail(security::code::locked);
    // `opener` is captured by reference; it lives in this coroutine's frame, which stays suspended
    // until the job ends.
    auto opened = co_await dispatch::blocking(runtime, kUnavailable, [&]() -> dispatch::Reply {
        auto ran = run_opener(opener);
        if (!ran) return fail(std::move(ran).error());
        return dispatch::Value(nullptr);
    });
    co_return opened;
}

void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    dispatcher.add_async("open_network_settings",
                         [&app](platform::Call&) -> asio::awaitable<dispatch::Reply> {
                             co_return co_await open_network_settings(
                                 app.state<security::Security>(), app.runtime(), default_opener());
                         });
}

}  // namespace kestrovan::network_settings
