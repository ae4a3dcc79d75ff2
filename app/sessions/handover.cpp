/*
 * Moves a live session from one window to another without ending it. The steps run in order:
 * ssh_pause marks the entry as moving, authorize names the destination, ssh_attach stores that
 * window's channel, and commit brings the new page up to date and switches the entry over; resume
 * gives the move up instead. Each step checks, under the registry lock, the state the earlier ones
 * left in the entry. While the entry is marked as moving the event pump holds its events back, and
 * the release at the end wakes it.
 */
#include "sessions/handover.hpp"

#include <nlohmann/json.hpp>

#include "security/security.hpp"
#include "sessions/event_pump.hpp"

#include "arguments/ssh_attach.hpp"
#include "arguments/ssh_pause.hpp"
#include "arguments/ssh_resume.hpp"

namespace kestrovan::session_transfer {

namespace {

using support::fail;

// Lets the pump look at the entry again; a wake-up sent before it waits is kept.
void release(Active& active) {
    // All three fields are cleared before the wake-up, so the pump finds the move over and a later
    // move starts from a clean entry.
    active.destination.reset();
    active.attached.reset();
    active.moving = false;
    active.resume->notify();
}

}  // namespace

support::Result<std::uint64_t> ssh_pause(Backend& backend, const std::string& window,
                                         const std::string& id) {
    auto paused = backend.with([&](SessionMap& map) -> support::Result<std::uint64_t> {
        auto it = map.find(id);
        // A session of another window gets the same answer as one that does not exist.
        if (it == map.end() || it->second.window != window) return fail(text::kAlreadyClosed);
        Active& active = it->second;
        if (active.moving) return fail(text::kAlreadyMoving);
        active.moving = true;
        if (active.shared()) active.codex.pause_for_move();
        // The pump records nothing while the entry is moving, so this number stays the last one
        // until the move ends.
        return active.last_sequence;
    });
    if (!paused) return fail(registry::kStateUnavailable);
    return std::move(*paused);
}

// Names the destination once per move: a second call fails, even for the same window, until
// release clears the first.
support::Status authorize(Backend& backend, const std::string& id, const std::string& source,
                          const std::string& destination) {
    auto done = backend.with([&](SessionMap& map) -> support::Status {
        auto it = map.find(id);
        if (it == map.end() || it->second.window != source || !it->second.moving ||
            it->second.destination)
            return fail(text::kCannotMove);
        it->second.destination = destination;
        return {};
    });
    if (!done) return fail(registry::kStateUnavailable);
    return std::move(*done);
}

support::Status ssh_attach(Backend& backend, const std::string& window, const std::string& id,
                           platform::Channel channel) {
    auto done = backend.with([&](SessionMap& map) -> support::Status {
        auto it = map.find(id);
        // The destination is optional, and an empty one equals no window name, so attaching before
        // authorize fails here as well.
        if (it == map.end() || !it->second.moving || it->second.destination != window ||
            it->second.attached)
            return fail(text::kNotDestination);
        // Only set aside: the entry's own channel and window stay those of the source until
        // commit.
        it->second.attached = std::move(channel);
        return {};
    });
    if (!done) return fail(registry::kStateUnavailable);
    return std::move(*done);
}

// Gives the move up for the window that owns the session, dropping the destination and any
// attached channel. An unknown session or another window is ignored without an error.
void resume(Backend& backend, const std::string& id, const std::string& window) {
    (void)backend.with([&](SessionMap& map) {
        auto it = map.find(id);
        if (it == map.end() || it->second.window != window) return;
        release(it->second);
    });
}

// Must be called with the same source and destination that authorize was given; anything else
// counts as expired.
support::Status commit(Backend& backend, const std::string& id, const std::string& source,
                       const std::string& destination) {
    auto done = backend.with([&](SessionMap& map) -> support::Status {
        auto it = map.find(id);
        if (it == map.end()) return fail(text::kExpired);
        Active& active = it->second;
        if (active.window != source || !active.moving || active.destination != destination)
            return fail(text::kExpired);
        if (!active.attached) return fail(text::kNotReady);
        // Taken out of the entry before the sends, so a failed commit leaves no attached channel
        // behind and the destination can attach again.
        platform::Channel channel = std::move(*active.attached);
        active.attached.reset();
        // The new page first learns that it is attached, then gets the open host-key question and
        // the network wait, if there are any. The first send that fails skips the rest.
        bool posted = channel.send({{"type", "phase"}, {"phase", "attached"}});
        if (posted && active.host_key) posted = sessions::pump::post(channel, *active.host_key);
        if (posted && active.network_wait)
            posted = channel.send({{"type", "network_waiting"}, {"message", *active.network_wait}});
        // The window, the channel and the moving mark are still as they were, so the source keeps
        // the session and can end the move with resume.
        if (!posted) return fail(text::kDestinationClosed);
        // The replay and the switch share one registry step, so the pump cannot post an event
        // between them; held events follow on the new channel.
        active.channel = std::move(channel);
        active.window = destination;
        release(active);
        return {};
    });
    if (!done) return fail(registry::kStateUnavailable);
    return std::move(*done);
}

// Only pausing, attaching and resuming become commands here; authorize and commit are left to be
// called from C++.
void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    using dispatch::Reply;

    dispatcher.add_sync("ssh_pause", [&app](platform::Call& call) -> Reply {
        auto args = arguments::SshPause::read(call);
        if (!args) return fail(std::move(args).error());
        auto& [id] = *args;
        // Carries the number out of the gated step, whose callback returns only a status.
        std::uint64_t sequence = 0;
        auto paused = security::gated(app, [&]() -> support::Status {
            auto taken = ssh_pause(app.state<Backend>(), call.window, id);
            if (!taken) return fail(std::move(taken).error());
            sequence = *taken;
            return {};
        });
        if (!paused) return fail(std::move(paused).error());
        return dispatch::Value(sequence);
    });

    dispatcher.add_sync("ssh_attach", [&app](platform::Call& call) -> Reply {
        auto args = arguments::SshAttach::read(call);
        if (!args) return fail(std::move(args).error());
        auto& [id, channel] = *args;
        auto attached = security::gated(app, [&] {
            return ssh_attach(app.state<Backend>(), call.window, id, std::move(channel));
        });
        if (!attached) return fail(std::move(attached).error());
        return dispatch::Value(nullptr);
    });

    dispatcher.add_sync("ssh_resume", [&app](platform::Call& call) -> Reply {
        auto args = arguments::SshResume::read(call);
        if (!args) return fail(std::move(args).error());
        auto& [id] = *args;
        // Runs outside the gate that the other two commands pass through, so a paused session can
        // be released even when the gate would refuse.
        resume(app.state<Backend>(), id, call.window);
        return dispatch::Value(nullptr);
    });
}

}  // namespace kestrovan::session_transfer
