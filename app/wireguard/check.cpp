/*
 * Tries out a WireGuard configuration for a window and reports progress while it runs.
 * wireguard_check lets prepare read the configuration under vault access and register the run,
 * starts run_test detached, and waits in first_of for an outcome, a cancellation or the time
 * limit. run_test waits for the window's previous run, gets a tunnel by key and sends one outcome.
 * Request, test and progress callback share one cancellation token, so a failed progress message
 * also stops the test. register_checks offers the check and its cancellation as commands.
 */
#include "wireguard/check.hpp"
#include "kestrovan/manifest/contract.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>

#include "core/restarting.hpp"
#include "kestrovan/support/oneshot.hpp"
#include "kestrovan/support/uuid.hpp"
#include "wireguard/library.hpp"
#include "wireguard/profiles.hpp"

#include "arguments/wireguard_check.hpp"
#include "arguments/wireguard_check_cancel.hpp"

namespace kestrovan::wireguard {

namespace {

using namespace asio::experimental::awaitable_operators;
using kestrovan_wireguard::config::Config;
using kestrovan_wireguard::transport::CheckStatus;
using support::fail;
using Json = nlohmann::ordered_json;

// What the check needs from the vault and the run table, gathered in one go so that vault access
// ends before any waiting on the network.
struct Prepared {
    Config config;
    std::string key;
    support::CancellationToken token;
    Checks::Run run;
};

// The first saved profile with this very configuration shares its tunnel; other text
// gets a tunnel of its own.
Result<std::string> tunnel_key(const Vault& vault, const Config& config) {
    auto profiles = read(vault);
    if (!profiles) return fail(std::move(profiles).error());
    for (const auto& profile : *profiles)
        if (same_config(profile.config, config)) return profile.id;
    // The id is new each time, so two checks of the same unsaved text do not share a tunnel.
    return "check-" + support::new_uuid_v4();
}

Result<Prepared, dispatch::Refusal> prepare(const CheckServices& services, Vault& vault,
                                            const std::string& window,
                                            const std::string& request_id,
                                            const std::optional<std::string>& profile_id,
                                            const support::SecretString& text) {
    // Refused before the vault is read or anything is registered.
    if (lifecycle::RESTARTING.load()) return fail(manifest::rejections::kUpdateBusy);
    // A missing callback is treated like a closed window.
    if (!services.window_open || !services.window_open(window)) return fail(code::check_cancelled);
    Prepared out;
    // Without a profile id the text is the configuration; with one, the saved profile is used and
    // its id serves as the tunnel key.
    if (!profile_id) {
        auto parsed = Config::parse_detailed(text.view());
        if (!parsed) return fail(refused(parsed.error()));
        auto key = tunnel_key(vault, *parsed);
        if (!key) return fail(std::move(key).error());
        out.config = std::move(*parsed);
        out.key = std::move(*key);
    } else {
        // Text beside a profile id would leave open which configuration is meant, so the pair is
        // refused.
        if (!text.view().empty()) return fail(kestrovan_wireguard::config::invalid_config);
        auto loaded = load(vault, *profile_id);
        if (!loaded) return fail(std::move(loaded).error());
        out.config = std::move(*loaded);
        out.key = *profile_id;
    }
    // Registered only after the configuration has been read, so a bad one leaves no request
    // behind. The run taken next carries the previous run's token, which run_test waits on, and
    // the end marker for this one.
    auto token = services.checks->start(window, request_id);
    if (!token) return fail(std::move(token).error());
    out.token = std::move(*token);
    auto run = services.checks->begin_run(window);
    if (!run) return fail(std::move(run).error());
    out.run = std::move(*run);
    return out;
}

// Runs on a strand of its own: the awaitable operators are not thread-safe.
asio::awaitable<void> either(support::CancellationToken a, support::CancellationToken b) {
    co_await (a.wait() || b.wait());
}

// Once the window's previous run let go of its tunnel, gets the tunnel and runs the check
// on it; the outcome goes into `outcome`.
asio::awaitable<void> run_test(std::string key, Config config, support::CancellationToken token,
                               support::CancellationToken previous, [[maybe_unused]] RunEnd end,
                               std::function<void(const CheckStatus&)> progress,
                               support::OneShot<dispatch::Reply> outcome) {
    try {
        auto strand = asio::make_strand(co_await asio::this_coro::executor);
        // Waiting ends when the previous run is over or when this check is cancelled, so a check
        // stuck behind another can still be stopped.
        auto waiting = asio::co_spawn(strand, either(previous, token), asio::use_awaitable);
        co_await std::move(waiting);
        // Either token may have ended the wait; this tells them apart, and a cancelled check asks
        // for no tunnel.
        if (token.is_cancelled()) {
            outcome.send(fail(code::check_cancelled));
            co_return;
        }
        auto getting = kestrovan_wireguard::shared(std::move(key), std::move(config));
        auto tunnel = co_await std::move(getting);
        if (!tunnel) {
            outcome.send(fail(code::check_unavailable));
            co_return;
        }
        // Our reference goes with this frame; a tunnel made only for the check ends with it.
        std::shared_ptr<kestrovan_wireguard::transport::Tunnel> held = std::move(*tunnel);
        auto checking = held->check(kCheckLimit, token, std::move(progress));
        auto status = co_await std::move(checking);
        // Let go before the outcome is sent; otherwise the caller could have its answer while this
        // frame still held the tunnel.
        held.reset();
        if (!status) {
            outcome.send(fail(code::check_unavailable));
            co_return;
        }
        outcome.send(to_json(*status));
    } catch (...) {
        // The coroutine is started detached, so an exception leaving it would reach nobody. As an
        // outcome it ends the caller's wait at once instead of at the time limit.
        outcome.send(fail(code::check_unavailable));
    }
}

// Runs on a strand of its own: the awaitable operators are not thread-safe.
asio::awaitable<void> first_of(support::CancellationToken token,
                               support::OneShot<dispatch::Reply> outcome,
                               std::shared_ptr<asio::steady_timer> limit, bool watch_token) {
    // The timer's wait is cancelled when another branch finishes first; redirect_error puts that
    // into this variable instead of throwing.
    std::error_code ignored;
    auto expiry = limit->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    // The second wait leaves the token out: it is already cancelled by then and would end the wait
    // immediately.
    if (watch_token)
        co_await (token.wait() || outcome.ready() || std::move(expiry));
    else
        co_await (outcome.ready() || std::move(expiry));
}

}  // namespace

Json to_json(const CheckStatus& status) {
    Json out;
    out["received"] = status.received;
    out["sent"] = status.sent;
    out["connected"] = status.connected;
    out["finished"] = status.finished;
    return out;
}

// Decides whether a check may share a saved profile's tunnel. A setting left out of this
// comparison would let a check run on a tunnel configured differently from the text being tested.
bool same_config(const Config& a, const Config& b) {
    return a.private_key.view() == b.private_key.view() && a.public_key == b.public_key &&
           a.preshared_key.view() == b.preshared_key.view() && a.addresses == b.addresses &&
           a.allowed_ips == b.allowed_ips && a.endpoint == b.endpoint &&
           a.keepalive == b.keepalive && a.mtu == b.mtu && a.listen_port == b.listen_port;
}

// `services` is a reference used after suspension, so the caller must keep it alive until the
// coroutine ends.
asio::awaitable<dispatch::DetailedReply> wireguard_check(const CheckServices& services,
                                                         std::string window, std::string request_id,
                                                         std::optional<std::string> profile_id,
                                                         support::SecretString config,
                                                         ProgressSink progress) {
    if (!support::canonical_uuid(request_id)) co_return fail(code::check_unavailable);
    auto security = services.security();
    if (!services.checks || !services.runtime) co_return fail(code::check_unavailable);
    // The lambda refers to this coroutine's locals, which stay in place because the coroutine is
    // suspended until the work returns. Exceptions are turned into a refusal inside it.
    auto prepared =
        co_await services.runtime->blocking([&]() -> Result<Prepared, dispatch::Refusal> {
            try {
                return security->with_access([&](Vault& vault) {
                    return prepare(services, vault, window, request_id, profile_id, config);
                });
            } catch (...) {
                return fail(code::check_unavailable);
            }
        });
    // The parsed copy is in `prepared` by now, so the text is not kept for the length of the test.
    config = support::SecretString();
    if (!prepared) co_return fail(std::move(prepared).error());
    CheckGuard guard(*services.checks, window, request_id);
    const auto token = prepared->token;

    // A page that is gone stops the check; the check then answers "unavailable".
    auto page_gone = std::make_shared<std::atomic<bool>>(false);
    // The callback owns copies of what it uses, since the detached test can still call it after
    // this coroutine has answered.
    auto on_status = [progress = std::move(progress), token, page_gone](const CheckStatus& s) {
        bool sent = false;
        // A missing sink, a refused send and an exception all count as a page that is gone.
        try {
            sent = progress && progress(to_json(s));
        } catch (...) {
        }
        if (!sent) {
            // Set before the cancel: whoever wakes on the token must already see why it was
            // cancelled.
            page_gone->store(true);
            token.cancel();
        }
    };

    auto executor = co_await asio::this_coro::executor;
    support::OneShot<dispatch::Reply> outcome(executor);
    // The RunEnd is a parameter of the coroutine, so it is destroyed with the frame whichever way
    // run_test leaves.
    asio::co_spawn(executor,
                   run_test(std::move(prepared->key), std::move(prepared->config), token,
                            prepared->run.previous, RunEnd(prepared->run.ended),
                            std::move(on_status), outcome),
                   asio::detached);

    auto strand = asio::make_strand(executor);
    // The expiry is fixed once, here, and both waits below share it: a second wait gets only the
    // time the first left over. Waiting for the previous run and for the tunnel counts towards it,
    // prepare does not.
    auto limit = std::make_shared<asio::steady_timer>(strand, kCheckTimeout);
    co_await asio::co_spawn(strand, first_of(token, outcome, limit, true), asio::use_awaitable);
    // Tested before the token, because a lost page cancels the token too and would otherwise be
    // answered as a plain cancellation.
    if (page_gone->load()) {
        // The callback failed, maybe only on the final status: wait for what the test says.
        co_await asio::co_spawn(strand, first_of(token, outcome, limit, false),
                                asio::use_awaitable);
        // Empty when the time limit ended the second wait before the test had sent anything.
        auto said = outcome.try_receive();
        if (!said) co_return fail(code::check_unavailable);
        co_return dispatch::detailed(std::move(*said));
    }
    // Comes before the outcome, so a check that is cancelled just as its result arrives still
    // answers as cancelled.
    if (token.is_cancelled()) co_return fail(code::check_cancelled);
    if (auto said = outcome.try_receive()) co_return dispatch::detailed(std::move(*said));
    // Neither cancelled nor answered, so the timer ended the wait.
    co_return fail(code::check_timeout);
}

void wireguard_check_cancel(Checks& checks, const std::string& window,
                            const std::string& request_id) {
    // A malformed id is ignored without an error, and the command still answers null.
    if (!support::canonical_uuid(request_id)) return;
    checks.cancel_window(window, request_id);
}

void register_checks(dispatch::Dispatcher& dispatcher, CheckServices services) {
    // Both handlers hold the same services, which live as long as either handler; wireguard_check
    // itself takes only a reference.
    auto shared = std::make_shared<CheckServices>(std::move(services));
    dispatcher.add_detailed(
        "wireguard_check",
        [shared](platform::Call& call) -> asio::awaitable<dispatch::DetailedReply> {
            auto args = arguments::WireguardCheck::read(call);
            if (!args) co_return fail(std::move(args).error());
            auto& [request_id, profile_id, config, channel] = *args;
            platform::Channel page = channel;
            // The channel is captured by value because progress can still arrive after the
            // handler's arguments are gone.
            ProgressSink sink = [page](const Json& status) { return page.send(status); };
            // Taken from the call and not from the arguments, so a request is tied to the window
            // it came from.
            const std::string window = call.window;
            co_return co_await wireguard_check(*shared, window, request_id, profile_id,
                                               std::move(config), std::move(sink));
        });
    dispatcher.add_sync(
        "wireguard_check_cancel", [shared](platform::Call& call) -> dispatch::Reply {
            auto args = arguments::WireguardCheckCancel::read(call);
            if (!args) return fail(std::move(args).error());
            if (shared->checks)
                wireguard_check_cancel(*shared->checks, call.window, args->request_id);
            return Json(nullptr);
        });
}

}  // namespace kestrovan::wireguard
