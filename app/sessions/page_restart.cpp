/*
 * Keeps a window's sessions alive while its page is gone and gives them back to the page that
 * follows. page_gone marks them orphaned, waiting lists those still open, reclaim puts the new
 * channel in place and wakes the session, and end_waiting cancels and removes the rest. Each step
 * is one operation on the registry's map, so the orphaned flag, the channel and the page hold
 * change together under its lock. end_waiting belongs after the page's reclaims, since it drops
 * whatever is still orphaned.
 */
#include "sessions/page_restart.hpp"

#include "kestrovan/manifest/contract.hpp"
#include "sessions/event_pump.hpp"

#include "arguments/ssh_reclaim.hpp"

namespace kestrovan::sessions::page_restart {

namespace {

using support::fail;

constexpr const char* kGone = manifest::rejections::kConnectionAlreadyClosed;

// Runs `act` under the map's lock, so it must be short and must not wait. With an unusable map
// nothing happens and the caller is not told.
template <class F>
void each_of(Backend& backend, const std::string& window, F&& act) {
    (void)backend.with([&](SessionMap& map) {
        for (auto& [id, active] : map)
            if (active.window == window) act(active);
    });
}

}  // namespace

nlohmann::ordered_json tab_record(const Request& request) {
    nlohmann::ordered_json connection = {{"name", request.codex_title},
                                         {"host", request.host},
                                         {"port", request.port},
                                         {"username", request.username},
                                         {"authentication", request.method},
                                         {"keyPath", request.key_path}};
    // From here on, settings that are empty, off or unset are left out, so a missing key means
    // "not set".
    if (!request.working_directory.empty())
        connection["workingDirectory"] = request.working_directory;
    if (!request.startup_command.empty()) connection["startupCommand"] = request.startup_command;
    if (request.elevate_to_root) connection["elevateToRoot"] = true;
    if (request.sudo_use_login_password) connection["sudoUseLoginPassword"] = true;
    if (request.wireguard_profile_id)
        connection["wireguardProfileId"] = *request.wireguard_profile_id;
    if (request.authorization_id) connection["authorizationId"] = *request.authorization_id;
    nlohmann::ordered_json tab = {{"title", request.codex_title}, {"serverId", nullptr}};
    if (request.saved_server_id) tab["serverId"] = *request.saved_server_id;
    tab["connection"] = std::move(connection);
    return tab;
}

void page_gone(Backend& backend, const std::string& window) {
    each_of(backend, window, [](Active& active) {
        // A moving session already holds its events for the move. Marked orphaned, it would also
        // be offered to this window's next page and could be ended by end_waiting.
        if (active.moving) return;
        active.orphaned = true;
        active.page_held->store(true);
    });
}

void page_stalled(Backend& backend, const std::string& window, bool stalled) {
    each_of(backend, window, [&](Active& active) {
        // An orphaned session keeps the hold page_gone set: a late report that the page answers
        // again would otherwise lift it while no page shows the session.
        if (!active.orphaned) active.page_held->store(stalled);
    });
}

nlohmann::ordered_json waiting(Backend& backend, const std::string& window) {
    auto list = backend.with([&](SessionMap& map) {
        auto sessions = nlohmann::ordered_json::array();
        for (auto& [id, active] : map) {
            // Sessions kept closed for the agent are not offered: there is nothing left to take
            // back.
            if (active.window != window || !active.orphaned || active.closed) continue;
            nlohmann::ordered_json entry = {{"id", id},
                                            {"title", active.tab.value("title", active.title)},
                                            {"serverId", nullptr},
                                            {"connection", nullptr},
                                            {"connected", active.connected}};
            // Both keys already stand as null, so a session whose tab record lacks them is listed
            // in the same shape.
            if (auto server = active.tab.find("serverId"); server != active.tab.end())
                entry["serverId"] = *server;
            if (auto connection = active.tab.find("connection"); connection != active.tab.end())
                entry["connection"] = *connection;
            sessions.push_back(std::move(entry));
        }
        return sessions;
    });
    // An unusable map reads the same as no waiting sessions.
    return list ? std::move(*list) : nlohmann::ordered_json::array();
}

support::Status reclaim(Backend& backend, const std::string& window, const std::string& id,
                        platform::Channel channel) {
    auto done = backend.with([&](SessionMap& map) -> support::Status {
        auto it = map.find(id);
        // Clearing the flag below makes a second reclaim of the same session fail here.
        if (it == map.end() || it->second.window != window || !it->second.orphaned)
            return fail(kGone);
        Active& active = it->second;
        // These go out on the new channel before it is stored and before the session is woken, so
        // they come ahead of the held output. If a post fails the record is still untouched: the
        // session stays orphaned and can be reclaimed again.
        bool posted = channel.send({{"type", "phase"}, {"phase", "attached"}});
        if (posted && active.host_key) posted = pump::post(channel, *active.host_key);
        if (posted && active.network_wait)
            posted = channel.send({{"type", "network_waiting"}, {"message", *active.network_wait}});
        if (!posted) return fail(kGone);
        // The session waits for the answer to the chunk the gone page never drew.
        if (active.last_sequence > active.last_acknowledged) {
            (void)active.acks.try_send(active.last_sequence);
            // With last_sequence 12 and last_acknowledged 9, the single number 12 stands for
            // chunks 10 to 12.
            active.last_acknowledged = active.last_sequence;
        }
        active.unanswered_since.reset();
        active.channel = std::move(channel);
        active.orphaned = false;
        active.page_held->store(false);
        active.resume->notify();
        return {};
    });
    // The outer result tells whether the map could be used, the inner one whether the session was
    // taken back.
    if (!done) return fail(registry::kStateUnavailable);
    return std::move(*done);
}

std::size_t end_waiting(Backend& backend, const std::string& window) {
    auto ended = backend.with([&](SessionMap& map) {
        return std::erase_if(map, [&](auto& entry) {
            if (entry.second.window != window || !entry.second.orphaned) return false;
            // Cancelled before the record goes, because afterwards the map no longer leads to the
            // session's token.
            entry.second.token.cancel();
            return true;
        });
    });
    return ended ? *ended : 0;
}

void register_commands(dispatch::Dispatcher& dispatcher, Backend backend) {
    dispatcher.add_sync("page_sessions", [backend](platform::Call& call) mutable {
        return dispatch::Reply(dispatch::Value(waiting(backend, call.window)));
    });
    dispatcher.add_sync("ssh_reclaim", [backend](platform::Call& call) mutable -> dispatch::Reply {
        auto args = arguments::SshReclaim::read(call);
        if (!args) return fail(std::move(args).error());
        auto& [id, channel] = *args;
        if (auto taken = reclaim(backend, call.window, id, std::move(channel)); !taken)
            return fail(std::move(taken).error());
        return dispatch::Value(nullptr);
    });
}

}  // namespace kestrovan::sessions::page_restart
