#include "sessions/event_pump.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>
#include <variant>

#include "kestrovan/support/hop_trace.hpp"

namespace kestrovan::sessions::pump {

namespace {

namespace event = kestrovan_ssh::event;
using kestrovan_ssh::Phase;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// What the locked step decided: go on, stop, or wait for the move to end.
struct Held {
    std::shared_ptr<support::Notifier> resume;
    support::CancellationToken token;
};
using Outcome = std::variant<Step, Held>;

}  // namespace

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
    auto message = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (message.is_discarded()) return false;
    return channel.send(message);
}

asio::awaitable<Step> deliver(const kestrovan_ssh::Event& event, Backend& backend,
                              const std::string& id) {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
        auto outcome = backend.with([&](SessionMap& map) -> Outcome {
            auto it = map.find(id);
            if (it == map.end()) return Step::stop;
            Active& active = it->second;
            if (active.moving) return Held{active.resume, active.token};
            apply(active, event);
            // Caching and delivering are one step with respect to a move.
            if (!post(active.channel, event)) {
                active.token.cancel();
                return Step::stop;
            }
            return std::holds_alternative<event::Closed>(event) ? Step::stop : Step::go_on;
        });
        if (!outcome) co_return Step::stop;
        if (auto* step = std::get_if<Step>(&*outcome)) co_return *step;
        auto held = std::get<Held>(std::move(*outcome));
        auto woken = co_await (held.resume->wait() || held.token.wait());
        if (woken.index() == 1) co_return Step::stop;
    }
}

asio::awaitable<void> run(Backend backend, std::string id,
                          support::queue::Receiver<kestrovan_ssh::Event> events) {
    for (;;) {
        auto next = co_await events.receive();
        if (!next) break;
        if (auto* data = std::get_if<event::Data>(&*next))
            support::hop_trace::mark("pump_got", data->sequence);
        if (co_await deliver(*next, backend, id) == Step::stop) break;
    }
    backend.finish_session(id);
    events.close();
}

}  // namespace kestrovan::sessions::pump
