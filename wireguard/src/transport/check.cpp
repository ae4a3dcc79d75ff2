// The caller's side of a connectivity check: hand the request to the worker, pass its
// progress on and wait for its final status, all cancellable by the check's token.
#include <kestrovan/wireguard/transport.hpp>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <optional>

#include "requests.hpp"

namespace kestrovan_wireguard::transport {

namespace {

using namespace asio::experimental::awaitable_operators;
using kestrovan::support::fail;
using kestrovan::support::queue::SendResult;

using Progress = std::function<void(const CheckStatus&)>;

// Runs on a strand of its own: the awaitable operators are not thread-safe.
using Outcome = std::optional<Result<CheckStatus>>;

// Polls the token, the result and the queue without waiting and sleeps only when none has
// anything. The order decides ties: cancellation beats a final status, and that beats progress.
asio::awaitable<void> follow(kestrovan::support::OneShot<CheckStatus> result,
                             kestrovan::support::queue::Receiver<CheckStatus> queue,
                             kestrovan::support::CancellationToken token, Progress progress,
                             std::shared_ptr<Outcome> outcome) {
    bool queue_open = true;
    for (;;) {
        if (token.is_cancelled()) {
            outcome->emplace(fail(check_cancelled));
            co_return;
        }
        // The final status first: progress still queued behind it is dropped.
        if (auto final = result.try_receive()) {
            progress(*final);
            outcome->emplace(*final);
            co_return;
        }
        // Tested after try_receive, so a status sent just before the slot closed is still
        // delivered.
        if (result.closed()) {
            outcome->emplace(fail(error()));
            co_return;
        }
        if (queue_open) {
            if (auto status = queue.try_receive()) {
                progress(*status);
                // Back to the top, so the token and the final status are looked at again before
                // the next progress item.
                continue;
            }
            // With no sender left the queue can bring nothing more, so the waits below leave it
            // out.
            if (queue.senders_gone()) queue_open = false;
        }
        if (queue_open) {
            // Returns when the first of the three completes and cancels the others. Which one it
            // was doesn't matter, as the loop tests them again.
            co_await (token.wait() || result.ready() || queue.ready());
        } else {
            co_await (token.wait() || result.ready());
        }
    }
}

}  // namespace

asio::awaitable<Result<CheckStatus>> Tunnel::check(std::chrono::steady_clock::duration limit,
                                                   kestrovan::support::CancellationToken token,
                                                   Progress progress) {
    auto [progress_sender, progress_receiver] =
        kestrovan::support::queue::make_queue<CheckStatus>(executor_, 2);
    kestrovan::support::OneShot<CheckStatus> result(executor_);
    {
        // Lives only in this block: the progress sender it holds must be gone before follow()
        // runs, or the queue would not see its last sender leave.
        CheckRequest request{result, std::move(progress_sender), token, limit};
        for (;;) {
            if (token.is_cancelled()) co_return fail(check_cancelled);
            // A full queue falls through to the pause and another try; the token is checked on
            // each round, as limit doesn't bound this wait.
            const auto sent = queue_.try_send(Message(request));
            if (sent == SendResult::sent) break;
            if (sent == SendResult::closed) co_return fail(error());
            asio::steady_timer pause(executor_, room_retry);
            co_await pause.async_wait(asio::use_awaitable);
        }
    }
    auto strand = asio::make_strand(executor_);
    auto outcome = std::make_shared<Outcome>();
    auto following = follow(std::move(result), std::move(progress_receiver), std::move(token),
                            std::move(progress), outcome);
    co_await asio::co_spawn(strand, std::move(following), asio::use_awaitable);
    // follow() returns nothing itself; its outcome comes back through this shared slot, filled
    // before each of its returns.
    if (!*outcome) co_return fail(error());
    co_return std::move(**outcome);
}

}  // namespace kestrovan_wireguard::transport
