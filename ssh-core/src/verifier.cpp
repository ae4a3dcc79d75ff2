/*
 * Decides whether a server's host key may be used. A key equal to the known-hosts entry passes at
 * once; otherwise the question goes out as an event and the coroutine waits for a decision.
 * `check` reduces the result to yes or no and leaves the reason for a refusal in the shared
 * `Rejection`. The receiver for the decision is used up by the first question, so one verifier
 * asks at most once.
 */
#include "kestrovan/ssh/verifier.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "kestrovan/ssh/known_hosts.hpp"
#include "kestrovan/support/delays.hpp"

namespace kestrovan_ssh {

using namespace asio::experimental::awaitable_operators;
using kestrovan::support::fail;

Verifier::Verifier(std::string host, std::uint16_t port, std::filesystem::path known_hosts,
                   queue::Sender<Event> events, queue::Receiver<TrustDecision> trust,
                   std::shared_ptr<Rejection> rejection)
    : trust_(std::move(trust)),
      host_(std::move(host)),
      known_hosts_(std::move(known_hosts)),
      events_(std::move(events)),
      rejection_(std::move(rejection)),
      port_(port) {}

asio::awaitable<bool> Verifier::check(const ServerKey& key) {
    Result<bool> decided = co_await verify(key);
    if (decided) co_return true;
    rejection_->store(std::move(decided).error());
    co_return false;
}

asio::awaitable<Result<bool>> Verifier::verify(const ServerKey& key) {
    if (key.certificate)
        co_return fail(
            "SSH server certificates are not supported yet. A regular host key is required.");
    HostKey presented{key.algorithm, key.fingerprint};
    std::string entry = host_entry_key(host_, port_);
    Result<KnownHosts> table = co_await read_hosts(known_hosts_);
    // Treating a failed read as an empty table would present a known host as a new one.
    if (!table) co_return fail(std::move(table).error());
    std::optional<HostKey> previous;
    if (auto found = table->hosts.find(entry); found != table->hosts.end()) {
        if (found->second == presented) co_return true;
        previous = found->second;
    }
    if (!trust_) co_return fail("Host key confirmation has already finished.");
    // Taken out before the first suspension that follows, so another call finds `trust_` empty and
    // cannot ask again.
    auto trust = std::move(*trust_);
    trust_.reset();
    Event question = event::HostKey{host_, port_, key.algorithm, key.fingerprint, previous};
    bool asked = co_await events_.send(std::move(question));
    if (!asked) co_return fail("The connection window was closed.");

    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, kestrovan::support::scaled(std::chrono::seconds(120)));
    // The first to finish cancels the other: index 0 is the answer, index 1 the timer.
    auto answer = co_await (trust.receive() || timer.async_wait(asio::use_awaitable));
    // Dropping the receiver now makes a late answer find nobody waiting.
    trust.close();
    if (answer.index() == 1) co_return fail("Host key confirmation timed out. Connect again.");
    auto decision = std::get<0>(answer);
    if (!decision) co_return fail("Connection cancelled.");
    if (*decision == TrustDecision::Reject)
        co_return fail("The host key was rejected. Connection cancelled.");
    // "trust" answers a new key, "replace" a changed one.
    bool fits = (*decision == TrustDecision::Trust) != previous.has_value();
    // With a previous key, Trust gives true != true, so it is refused; Replace gives false != true
    // and fits.
    if (!fits)
        co_return fail(
            "The host key decision does not match the verification request. Connect again.");
    // The key is accepted only once it is stored; a failed write refuses it.
    kestrovan::support::Status stored =
        co_await remember_host(known_hosts_, entry, presented, previous);
    if (!stored) co_return fail(std::move(stored).error());
    co_return true;
}

}  // namespace kestrovan_ssh
