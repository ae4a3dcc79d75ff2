/*
 * Keeps one registry of server tabs in step with the windows and routes tab actions to the window
 * that owns the tab. A change runs inside the registry's `with`, which also takes the snapshot;
 * the snapshot is broadcast after `with` has returned. Actions change nothing in the registry:
 * they are checked against it and then sent to the owner as an event.
 */
#include "server_tabs/server_tabs.hpp"
#include "kestrovan/manifest/contract.hpp"

#include "security/security.hpp"

#include "arguments/server_tab_action.hpp"
#include "arguments/sync_server_tabs.hpp"

namespace kestrovan::server_tabs {

// The snapshot is taken in the same registry step as the removal, so the broadcast list cannot
// miss it. When the registry cannot be used, nothing is announced.
void remove_window(App& app, const std::string& label) {
    auto snapshot = app.state<ServerTabs>().registry.with([&](Registry& registry) {
        registry.remove_window(label);
        return registry.snapshot();
    });
    if (snapshot) (void)app.emit(manifest::events::kServerTabsChanged, snapshot->to_json());
}

void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    // Every report that passes the checks is announced, also a stale one: pages keep the
    // snapshot with the highest revision.
    dispatcher.add_sync("sync_server_tabs", [&app](platform::Call& call) -> dispatch::Reply {
        auto args = arguments::SyncServerTabs::read(call);
        if (!args) return support::fail(args.error());
        auto& [sequence, tabs] = *args;
        // Checked before the registry is touched, so a refused list leaves the stored tabs alone
        // and announces nothing.
        if (!valid_report(tabs))
            return support::fail(manifest::rejections::kInvalidServerTabMetadata);
        auto snapshot = app.state<ServerTabs>().registry.with([&](Registry& registry) {
            // The label comes from the call and not from its arguments, so a window can report
            // only under its own name.
            registry.report(call.window, sequence, std::move(tabs));
            return registry.snapshot();
        });
        if (!snapshot) return support::fail(snapshot.error());
        auto json = snapshot->to_json();
        (void)app.emit(manifest::events::kServerTabsChanged, json);
        return json;
    });

    dispatcher.add_sync("list_server_tabs", [&app](platform::Call&) -> dispatch::Reply {
        auto snapshot = app.state<ServerTabs>().registry.with(
            [](Registry& registry) { return registry.snapshot(); });
        if (!snapshot) return support::fail(snapshot.error());
        return snapshot->to_json();
    });

    dispatcher.add_sync("server_tab_action", [&app](platform::Call& call) -> dispatch::Reply {
        auto args = arguments::ServerTabAction::read(call);
        if (!args) return support::fail(args.error());
        auto& [owner, id, action] = *args;
        // The guard's checks through its gate: this runs on the main thread, which never
        // waits for the security lock.
        if (auto access = security::gated(app, [] {}); !access)
            return support::fail(access.error());
        auto owned = app.state<ServerTabs>().registry.with(
            [&](Registry& registry) { return registry.owns(owner, id); });
        if (!owned) return support::fail(owned.error());
        if (!*owned) return support::fail(manifest::rejections::kServerTabGone);
        // The registry may still list tabs of a window that is already gone, so the window itself
        // is checked too.
        if (!app.shell().has_window(owner))
            return support::fail(manifest::rejections::kServerWindowClosed);
        if (auto sent = app.emit_to(
                owner, manifest::events::kServerTabAction,
                nlohmann::ordered_json{{"id", id}, {"action", action_name(action.action)}});
            !sent)
            return support::fail(sent.error());
        // Closing a tab does not bring its window to the front; the steps below serve the other
        // actions.
        if (action.action == Action::close) return dispatch::Value(nullptr);
        // The first failing step ends the call with its error, although the owner has already been
        // sent the event by then.
        for (auto step :
             {&platform::Application::unminimize_window, &platform::Application::show_window,
              &platform::Application::focus_window})
            if (auto done = (app.shell().*step)(owner); !done) return support::fail(done.error());
        return dispatch::Value(nullptr);
    });
}

}  // namespace kestrovan::server_tabs
