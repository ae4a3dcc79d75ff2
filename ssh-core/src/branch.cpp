/*
 * Opens session channels on an SSH connection and hands each out under a Lease that cleans it up.
 * Every libssh channel call is a step run by the connection's owner, and timers limit the waits
 * for opening and closing. When a Lease goes, a detached coroutine closes and then frees the
 * channel, holding what it needs until then. Separately, unix_support lets concurrent callers
 * share the answer of one check.
 */
#include "kestrovan/ssh/branch.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "kestrovan/support/delays.hpp"

namespace kestrovan_ssh::branch {

using namespace asio::experimental::awaitable_operators;
using kestrovan::support::fail;

namespace {

// Sends the channel's close on the owner, waiting at most 1 second for it. A channel the
// server never confirmed is not closed towards it: it has no number there.
asio::awaitable<void> send_close(const std::shared_ptr<Channel>& channel,
                                 const std::shared_ptr<Connection>& connection) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, kestrovan::support::scaled(std::chrono::seconds(1)));
    Connection::Step close_step = [channel](ssh_session) {
        if (channel->channel == nullptr || !channel->confirmed) return SSH_OK;
        // Only SSH_AGAIN keeps the step waiting. An error counts as done, because the channel is
        // freed afterwards in any case.
        return ssh_channel_close(channel->channel) == SSH_AGAIN ? SSH_AGAIN : SSH_OK;
    };
    // Whichever finishes first cancels the other. A cancelled call marks its step abandoned, and
    // the owner then drops it.
    auto closing = connection->call(std::move(close_step));
    auto close_limit = timer.async_wait(asio::use_awaitable);
    (void)co_await (std::move(closing) || std::move(close_limit));
}

// Closes and frees a channel on the owner; whatever happens to the close, it goes.
asio::awaitable<void> close_channel(std::shared_ptr<Channel> channel,
                                    std::shared_ptr<Connection> connection,
                                    std::shared_ptr<Transport> transport) {
    auto closing = send_close(channel, connection);
    co_await std::move(closing);
    // Callbacks are removed while the channel still exists. Both pointers are set to null on the
    // owner, so a later step finds nothing left to close or free.
    Connection::Step free_step = [channel](ssh_session) {
        if (channel->channel == nullptr) return SSH_OK;
        if (channel->callbacks != nullptr)
            ssh_remove_channel_callbacks(channel->channel,
                                         std::exchange(channel->callbacks, nullptr));
        ssh_channel_free(std::exchange(channel->channel, nullptr));
        return SSH_OK;
    };
    (void)co_await connection->call(std::move(free_step));
    channel.reset();
    connection.reset();
    transport.reset();
}

}  // namespace

// Clears the claim on the Unix check and wakes those waiting, whether the check answered
// or its caller was cancelled.
struct Transport::UnixRelease {
    Transport* transport;
    ~UnixRelease() {
        std::vector<std::shared_ptr<kestrovan::support::WakeSignal>> waiters;
        {
            std::lock_guard lock(transport->unix_mutex_);
            transport->unix_checking_ = false;
            waiters.swap(transport->unix_waiters_);
        }
        // Woken outside the lock, since each waiter takes unix_mutex_ again when it loops.
        for (auto& waiter : waiters) waiter->wake();
    }
};

// The first caller claims the check and leaves the loop; later ones queue and look again once
// woken. If the check answered, they return the stored value. If its caller was cancelled, one of
// them claims the check and the rest queue again.
asio::awaitable<bool> Transport::unix_support(UnixCheck check) {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto waiter = std::make_shared<kestrovan::support::WakeSignal>(executor);
        {
            std::lock_guard lock(unix_mutex_);
            if (unix_support_) co_return *unix_support_;
            if (!unix_checking_) {
                unix_checking_ = true;
                break;
            }
            // Queued under the same lock that saw the check running, so the release cannot empty
            // the list in between and miss this waiter.
            unix_waiters_.push_back(waiter);
        }
        co_await waiter->wait();
    }
    // Declared before the check runs, so it also releases on an exception or cancellation. On
    // success the answer is set first, and waiters wake after it.
    UnixRelease release{this};
    auto checking = check();
    bool answer = co_await std::move(checking);
    set_unix_support(answer);
    co_return answer;
}

Lease::Lease(asio::any_io_executor executor, std::shared_ptr<Channel> writer,
             std::shared_ptr<Transport> transport)
    : executor_(std::move(executor)),
      writer_(std::move(writer)),
      transport_(std::move(transport)) {}

// Only sends the close. writer_ stays set, so the destructor still has the channel to free.
asio::awaitable<void> Lease::close() {
    if (!writer_) co_return;
    auto closing = send_close(writer_, transport_->handle());
    co_await std::move(closing);
}

Lease::~Lease() {
    if (!writer_) return;
    auto connection = transport_->handle();
    auto writer = std::move(writer_);
    auto transport = std::move(transport_);
    // A destructor cannot wait, so the work goes on without the Lease. The coroutine holds its own
    // shared pointers, and the executor must keep running for the channel to be freed.
    asio::co_spawn(executor_, close_channel(writer, connection, transport), asio::detached);
}

asio::awaitable<Result<Opened>> open(std::shared_ptr<Transport> transport) {
    auto executor = co_await asio::this_coro::executor;
    auto connection = transport->handle();
    auto channel = std::make_shared<Channel>();
    asio::steady_timer timer(executor, kestrovan::support::scaled(std::chrono::seconds(10)));
    // Written on the owner before the step answers.
    auto refused = std::make_shared<bool>(false);
    Connection::Step open_step = [channel, refused](ssh_session session) {
        // Made on the first run and kept for the retries, so a repeated step goes on with the same
        // open request.
        if (channel->channel == nullptr) {
            channel->channel = ssh_channel_new(session);
            if (channel->channel == nullptr) return static_cast<int>(SSH_ERROR);
        }
        int rc = ssh_channel_open_session(channel->channel);
        // From here on send_close will send a close for this channel.
        if (rc == SSH_OK) channel->confirmed = true;
        // The library files the server's open failure as a denied request; a connection
        // that failed is fatal instead.
        if (rc == SSH_ERROR)
            *refused =
                ssh_get_error_code(session) == SSH_REQUEST_DENIED && ssh_is_connected(session) != 0;
        return rc;
    };
    auto opening = connection->call(std::move(open_step));
    auto open_limit = timer.async_wait(asio::use_awaitable);
    auto opened = co_await (std::move(opening) || std::move(open_limit));
    bool timed_out = opened.index() == 1;
    // Index 1 means the timer won. The test comes first because the step's answer exists only when
    // it did not.
    if (timed_out || std::get<0>(opened) != SSH_OK) {
        // The half-opened channel is freed on the owner.
        std::shared_ptr<Transport> none;
        asio::co_spawn(executor, close_channel(channel, connection, none), asio::detached);
        transport.reset();
        if (timed_out) co_return fail("The server did not open a terminal channel.");
        if (*refused) co_return fail(kNoMoreSessions);
        co_return fail("The SSH channel is unavailable.");
    }
    // The channel is shared by the result and its Lease, and the Lease takes over the transport to
    // keep it alive.
    co_return Opened{channel, Lease(executor, channel, std::move(transport))};
}

}  // namespace kestrovan_ssh::branch
