/*
 * Takes events from a session's queue one at a time, records each in the registry entry and posts
 * it to the page's channel. Recording and posting happen in one locked step; when the entry is
 * moving or has lost its page, that step hands back what to wait on and the wait runs without the
 * lock. The next event is not received until the present one is settled, which keeps the order.
 * However the loop ends, the registry is told that the session is finished.
 */
#include "sessions/event_pump.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>
#include <variant>

#include "kestrovan/support/delays.hpp"
#include "kestrovan/support/hop_trace.hpp"

namespace kestrovan::sessions::pump {

namespace {

namespace event = kestrovan_ssh::event;
using kestrovan_ssh::Phase;

// Joins several lambdas into one visitor. An exact match is preferred to the generic lambda, so
// that one catches only the event types without a handler of their own.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// What the locked step decided: go on, stop, or wait for the move to end (or for the
// window's next page, at most `kPageWait`).
struct Held {
    // A shared copy, because the wait happens outside the lock and the entry may be erased
    // meanwhile.
    std::shared_ptr<support::Notifier> resume;
    support::CancellationToken token;
    // Chooses the wait: true adds the time limit, false waits for the move however long it takes.
    bool orphaned = false;
};
using Outcome = std::variant<Step, Held>;

// Cancels the session when it still waits for a page; whether it did.
bool still_orphaned(Backend& backend, const std::string& id) {
    // Looked up again under the lock, because a page may have taken the session back just as the
    // timer fired; then nothing is cancelled and the caller tries again.
    auto ended = backend.with([&](SessionMap& map) {
        auto it = map.find(id);
        if (it == map.end() || !it->second.orphaned) return false;
        it->second.token.cancel();
        return true;
    });
    return ended && *ended;
}

}  // namespace

// Takes no lock itself; deliver calls it inside the registry step. The host key and network wait
// kept here are what a move's commit replays to the new page, so they are cleared once the phase
// has gone past them.
void apply(Active& active, const kestrovan_ssh::Event& event) {
    std::visit(Overloaded{
                   [&](const event::Phase& e) {
                       active.phase = std::string(kestrovan_ssh::phase_text(e.phase));
                       if (e.phase == Phase::authenticating) active.host_key.reset();
                       if (e.phase == Phase::verifying || e.phase == Phase::network_checking)
                           active.network_wait.reset();
                   },
                   [&](const event::HostKey&) { active.host_key = event; },
                   [&](const event::NetworkWaiting& e) { active.network_wait = e.message; },
                   [&](const event::Connected&) {
                       active.connected = true;
                       active.closed = false;
                       active.codex.connected();
                       active.network_wait.reset();
                   },
                   [&](const event::Closed& e) {
                       active.connected = false;
                       active.closed = true;
                       active.unanswered_since.reset();
                       active.codex.ended(e.agent_input_unsent);
                   },
                   [&](const event::Data& e) {
                       // ssh_pause returns this number as the point the session had reached.
                       active.last_sequence = e.sequence;
                       active.unanswered_since = std::chrono::steady_clock::now();
                   },
                   [](const auto&) {},
               },
               event);
}

bool post(const platform::Channel& channel, const kestrovan_ssh::Event& event) {
    if (auto* data = std::get_if<event::Data>(&event))
        return channel.send_data(data->sequence, data->data);
    auto text = kestrovan_ssh::to_json(event);
    if (!text) return false;
    // With exceptions turned off, text that does not parse gives a discarded value, which is
    // reported as a failed post.
    auto message = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (message.is_discarded()) return false;
    return channel.send(message);
}

asio::awaitable<Step> deliver(const kestrovan_ssh::Event& event, Backend& backend,
                              const std::string& id) {
    using namespace asio::experimental::awaitable_operators;
    const bool output = std::holds_alternative<event::Data>(event);
    // Survives the retries, so an event held back after it was recorded is posted again but not
    // recorded twice.
    bool applied = false;
    for (;;) {
        auto outcome = backend.with([&](SessionMap& map) -> Outcome {
            auto it = map.find(id);
            if (it == map.end()) return Step::stop;
            Active& active = it->second;
            // Checked before the event is recorded, so a paused entry stands still. If ssh_pause
            // returned 41, output 42 waits here and is recorded and posted only after the move
            // ends.
            if (active.moving || active.orphaned)
                return Held{active.resume, active.token, active.orphaned};
            if (!applied) apply(active, event);
            applied = true;
            // Caching and delivering are one step with respect to a move.
            if (post(active.channel, event))
                return std::holds_alternative<event::Closed>(event) ? Step::stop : Step::go_on;
            // The page is still there but did not take the event, so waiting for another page
            // would not help.
            if (active.channel.is_open()) {
                active.token.cancel();
                return Step::stop;
            }
            // The page went away with its window open: it ended and starts again. The
            // session waits for the window's next page to take it back; output the page
            // never drew is lost with its screen (its acknowledgement is owed, see reclaim).
            active.orphaned = true;
            active.page_held->store(true);
            // Output is not retried. If 7 fails on a vanished page, it is already recorded as the
            // last sequence and the pump goes on; 8 then finds the entry orphaned and waits. Other
            // events are held and posted to the next page.
            if (output) return Step::go_on;
            return Held{active.resume, active.token, true};
        });
        if (!outcome) co_return Step::stop;
        if (auto* step = std::get_if<Step>(&*outcome)) co_return *step;
        auto held = std::get<Held>(std::move(*outcome));
        if (!held.orphaned) {
            // Index 0 is the wake-up, index 1 the cancellation. After a wake-up the loop reads the
            // entry anew, since its channel may be a different one by then.
            auto woken = co_await (held.resume->wait() || held.token.wait());
            if (woken.index() == 1) co_return Step::stop;
            continue;
        }
        // A page that never comes back does not keep the session running unseen.
        asio::steady_timer limit(co_await asio::this_coro::executor, support::scaled(kPageWait));
        auto woken = co_await (held.resume->wait() || held.token.wait() ||
                               limit.async_wait(asio::use_awaitable));
        if (woken.index() == 1) co_return Step::stop;
        // When the time is up but a page has already taken the session back, the loop goes round
        // and posts the event there.
        if (woken.index() == 2 && still_orphaned(backend, id)) co_return Step::stop;
    }
}

// The backend and id are taken by value, because the coroutine outlives the call that starts it.
asio::awaitable<void> run(Backend backend, std::string id,
                          support::queue::Receiver<kestrovan_ssh::Event> events) {
    for (;;) {
        auto next = co_await events.receive();
        if (!next) break;
        if (auto* data = std::get_if<event::Data>(&*next))
            support::hop_trace::mark("pump_got", data->sequence);
        if (co_await deliver(*next, backend, id) == Step::stop) break;
    }
    // Reached from both breaks, so the end of the stream and a stop from deliver finish the
    // session in the same way.
    backend.finish_session(id);
    events.close();
}

}  // namespace kestrovan::sessions::pump
