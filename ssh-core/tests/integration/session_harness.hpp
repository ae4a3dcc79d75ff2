// Runs the connection pipeline on a runtime while a scripted user answers host-key
// questions, and records every event the session reports.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrovan/ssh/pipeline.hpp"
#include "kestrovan/ssh/testing/sshd_fixture.hpp"
#include "kestrovan/support/runtime.hpp"

namespace kestrovan_ssh::testing {

struct Outcome {
    std::vector<std::string> steps;  // phase names and event types, in order
    std::vector<std::string> json;   // the events as sent to the front end
    std::vector<event::HostKey> questions;
    std::string error;  // empty on success
    std::shared_ptr<branch::Transport> transport;
    std::optional<recovery::Permit> permit;
};

using Answer = std::function<std::optional<TrustDecision>(const event::HostKey&)>;

inline Answer always(TrustDecision decision) {
    return [decision](const event::HostKey&) { return decision; };
}

inline std::string step_name(const Event& e) {
    if (auto* phase = std::get_if<event::Phase>(&e)) return std::string(phase_text(phase->phase));
    auto json = to_json(e);
    auto text = json ? *json : std::string();
    auto start = text.find("\"type\":\"") + 8;
    return text.substr(start, text.find('"', start) - start);
}

// Ends the other side of a task that threw, so the test fails with the exception
// instead of waiting for its partner forever.
inline auto settle(std::promise<void>& done, std::function<void()> on_throw) {
    return [&done, on_throw = std::move(on_throw)](std::exception_ptr error) {
        if (!error) return done.set_value();
        on_throw();
        done.set_exception(error);
    };
}

inline Outcome run_pipeline(kestrovan::support::Runtime& runtime, ConnectOptions options,
                            Answer answer = always(TrustDecision::Trust)) {
    auto queues = std::make_shared<SessionQueues>(make_session_queues(runtime.executor()));
    auto outcome = std::make_shared<Outcome>();
    std::promise<void> collected;
    auto collector = [](std::shared_ptr<SessionQueues> queues, std::shared_ptr<Outcome> outcome,
                        Answer answer) -> asio::awaitable<void> {
        for (;;) {
            std::optional<Event> e = co_await queues->registry.events.receive();
            if (!e) break;
            outcome->steps.push_back(step_name(*e));
            outcome->json.push_back(to_json(*e).value());
            if (auto* question = std::get_if<event::HostKey>(&*e)) {
                outcome->questions.push_back(*question);
                if (auto decision = answer(*question))
                    (void)queues->registry.trust.try_send(*decision);
            }
        }
    };
    asio::co_spawn(runtime.executor(), collector(queues, outcome, answer),
                   settle(collected, [queues] {
                       (void)queues->registry.events.close();
                       queues->registry.trust.reset();
                   }));

    std::promise<void> finished;
    auto pipeline = [](std::shared_ptr<SessionQueues> queues, std::shared_ptr<Outcome> outcome,
                       std::shared_ptr<ConnectOptions> options) -> asio::awaitable<void> {
        {
            auto result = co_await connect_authenticated(*options, queues->session);
            if (result) {
                outcome->transport = std::move(result->transport);
                outcome->permit = std::move(result->permit);
            } else {
                outcome->error = result.error();
            }
        }
        queues->session.events.reset();
    };
    auto owned_options = std::make_shared<ConnectOptions>(std::move(options));
    // On a strand, as the application runs it: the awaitable operators inside are not
    // safe on a multi-threaded executor.
    asio::co_spawn(asio::make_strand(runtime.executor()), pipeline(queues, outcome, owned_options),
                   settle(finished, [queues] { queues->session.events.reset(); }));
    finished.get_future().get();
    collected.get_future().get();
    return std::move(*outcome);
}

inline ConnectOptions password_options(std::uint16_t port, const std::filesystem::path& known_hosts,
                                       std::string password = kTestPassword) {
    ConnectOptions options;
    options.host = "127.0.0.1";
    options.port = port;
    options.username = kTestUser;
    options.authentication.form = Authentication::Password{SecretString(std::move(password))};
    options.known_hosts = known_hosts;
    return options;
}

inline ConnectOptions key_options(std::uint16_t port, const std::filesystem::path& known_hosts,
                                  const std::string& key_text, std::string passphrase = {}) {
    auto options = password_options(port, known_hosts);
    SecretBytes key;
    key.append(key_text);
    options.authentication.form =
        Authentication::Key{std::move(key), SecretString(std::move(passphrase))};
    return options;
}

}  // namespace kestrovan_ssh::testing
