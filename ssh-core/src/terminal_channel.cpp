#include "terminal_channel.hpp"

#include <libssh/callbacks.h>

#include <algorithm>
#include <array>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <functional>

#include "kestrovan/ssh/terminal.hpp"
#include "kestrovan/support/delays.hpp"

namespace kestrovan_ssh::terminal_channel {

using namespace asio::experimental::awaitable_operators;
using kestrovan::support::fail;

namespace {

constexpr int kEnded = -1000;

// The exit messages and how much output the library holds, filled by the library's
// callbacks and read on the owner, and whether the session waits for a step of its own.
struct ChannelWatch {
    ssh_channel_callbacks_struct callbacks{};
    std::optional<std::uint32_t> status;
    bool seen = false;
    bool unreported = false;
    // Standard output and error held by the library: asking the library itself reads the
    // socket whenever a stream is empty.
    std::array<std::size_t, 2> held{};
    std::atomic<int> own_steps{0};
};

// Whether the channel's session is behind: the library holds a whole chunk it has not
// taken. Reading ahead stops there, for every channel, unless the session waits for a step
// of its own (which may need the server's answer before the session takes anything).
Connection::Backlog backlog(const std::weak_ptr<branch::Channel>& weak) {
    auto channel = weak.lock();
    if (!channel || channel->channel == nullptr) return Connection::Backlog::gone;
    auto* watch = static_cast<ChannelWatch*>(channel->attached.get());
    if (watch == nullptr || watch->held[0] + watch->held[1] < kOutputChunk)
        return Connection::Backlog::none;
    return watch->own_steps.load() > 0 ? Connection::Backlog::full : Connection::Backlog::behind;
}

// Leaves the data in the library's buffer, whose whole length the library passes on.
int on_data(ssh_session, ssh_channel, void*, std::uint32_t len, int is_stderr, void* userdata) {
    static_cast<ChannelWatch*>(userdata)->held[is_stderr != 0 ? 1 : 0] = len;
    return 0;
}

// Marks the session as waiting for a step of its own on the channel while it lives.
class OwnStep {
  public:
    explicit OwnStep(const std::shared_ptr<branch::Channel>& channel)
        : watch_(std::static_pointer_cast<ChannelWatch>(channel->attached)) {
        if (watch_) ++watch_->own_steps;
    }
    ~OwnStep() {
        if (watch_) --watch_->own_steps;
    }
    OwnStep(const OwnStep&) = delete;
    OwnStep& operator=(const OwnStep&) = delete;

  private:
    std::shared_ptr<ChannelWatch> watch_;
};

void on_exit_status(ssh_session, ssh_channel, int status, void* userdata) {
    auto* watch = static_cast<ChannelWatch*>(userdata);
    watch->status = static_cast<std::uint32_t>(status);
    watch->seen = true;
    watch->unreported = true;
}

void on_exit_signal(ssh_session, ssh_channel, const char*, int, const char*, const char*,
                    void* userdata) {
    auto* watch = static_cast<ChannelWatch*>(userdata);
    watch->seen = true;
    watch->unreported = true;
}

// Nothing went out: the channel or the connection was gone before the request was sent.
constexpr int kNotSent = -1001;
// Output came before the answer.
constexpr int kEarlyData = -1002;

// A request that wants a reply: SSH_OK, SSH_ERROR for a refusal on an open channel, or
// kEnded when the channel or the connection is gone.
int settle_request(ssh_channel channel, int rc) {
    if (rc == SSH_ERROR && ssh_channel_is_closed(channel)) return kEnded;
    return rc;
}

// Output the library holds for the channel; never reads the socket.
std::size_t output_held(const branch::Channel& channel) {
    auto* watch = static_cast<ChannelWatch*>(channel.attached.get());
    return watch == nullptr ? 0 : watch->held[0] + watch->held[1];
}

enum class Early {
    before_sending,  // output waiting before the request goes out is output before its answer
    with_answer,     // output buffered when the answer came (no output is due at all yet)
};

// Sends a request once and waits for its answer on the owner. A channel or connection that
// is already gone is told apart from one that ends while the answer is awaited.
Connection::Step request_step(const std::shared_ptr<branch::Channel>& channel, Early early,
                              std::function<int(ssh_channel)> send) {
    auto sent = std::make_shared<bool>(false);
    return [channel, early, send = std::move(send), sent](ssh_session session) {
        ssh_channel raw = channel->channel;
        if (!*sent) {
            if (raw == nullptr || ssh_channel_is_open(raw) == 0 || !ssh_is_connected(session))
                return kNotSent;
            if (early == Early::before_sending && output_held(*channel) > 0) return kEarlyData;
            *sent = true;
        }
        int rc = send(raw);
        if (rc == SSH_AGAIN) return rc;
        rc = settle_request(raw, rc);
        if (early == Early::with_answer && rc != kEnded && output_held(*channel) > 0)
            return kEarlyData;
        return rc;
    };
}

asio::awaitable<Result<bool>> request(Connection& connection,
                                      const std::shared_ptr<branch::Channel>& channel,
                                      Connection::Step& step, const char* not_sent) {
    OwnStep own(channel);
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, kestrovan::support::scaled(std::chrono::seconds(10)));
    auto asking = connection.call(std::move(step));
    auto limit = timer.async_wait(asio::use_awaitable);
    auto answered = co_await (std::move(asking) || std::move(limit));
    if (answered.index() == 1) co_return fail("The server did not confirm terminal startup.");
    int rc = std::get<0>(answered);
    if (rc == SSH_OK) co_return true;
    if (rc == kNotSent) co_return fail(not_sent);
    if (rc == kEarlyData) co_return fail("The server sent data before confirming the terminal.");
    if (rc == kEnded) co_return fail("The server refused an interactive terminal.");
    co_return false;
}

template <class Bytes>
struct Progress {
    Bytes bytes;
    std::size_t written = 0;
};

template <class Bytes>
Connection::Step write_step(const std::shared_ptr<branch::Channel>& channel,
                            std::shared_ptr<Progress<Bytes>> progress) {
    return [channel, progress](ssh_session) {
        while (progress->written < progress->bytes.size()) {
            if (ssh_channel_is_closed(channel->channel)) return static_cast<int>(SSH_ERROR);
            auto left = static_cast<std::uint32_t>(progress->bytes.size() - progress->written);
            int rc = ssh_channel_write(channel->channel, progress->bytes.data() + progress->written,
                                       left);
            if (rc < 0) return static_cast<int>(SSH_ERROR);
            if (rc == 0) return static_cast<int>(SSH_AGAIN);  // window closed for now
            progress->written += static_cast<std::size_t>(rc);
        }
        return static_cast<int>(SSH_OK);
    };
}

}  // namespace

asio::awaitable<void> attach(Connection& connection,
                             const std::shared_ptr<branch::Channel>& channel) {
    auto watch = std::make_shared<ChannelWatch>();
    ssh_callbacks_init(&watch->callbacks);
    watch->callbacks.userdata = watch.get();
    watch->callbacks.channel_exit_status_function = on_exit_status;
    watch->callbacks.channel_exit_signal_function = on_exit_signal;
    watch->callbacks.channel_data_function = on_data;
    // The channel keeps the watch; its callbacks come off before the channel is freed.
    channel->attached = watch;
    Connection::Step step = [channel, raw = watch.get(), owner = &connection](ssh_session) {
        if (channel->channel == nullptr) return static_cast<int>(SSH_ERROR);
        int rc = ssh_set_channel_callbacks(channel->channel, &raw->callbacks);
        if (rc == SSH_OK) channel->callbacks = &raw->callbacks;
        std::weak_ptr<branch::Channel> weak = channel;
        owner->hold_reading_while([weak] { return backlog(weak); });
        return rc;
    };
    (void)co_await connection.call(std::move(step));
}

asio::awaitable<Result<bool>> request_pty(Connection& connection,
                                          const std::shared_ptr<branch::Channel>& channel,
                                          const char* terminal_type, std::uint32_t columns,
                                          std::uint32_t rows) {
    Connection::Step step =
        request_step(channel, Early::with_answer, [terminal_type, columns, rows](ssh_channel raw) {
            return ssh_channel_request_pty_size(raw, terminal_type, static_cast<int>(columns),
                                                static_cast<int>(rows));
        });
    co_return co_await request(connection, channel, step, "Could not request a PTY.");
}

asio::awaitable<Result<bool>> request_shell(Connection& connection,
                                            const std::shared_ptr<branch::Channel>& channel) {
    Connection::Step step = request_step(channel, Early::before_sending, [](ssh_channel raw) {
        return ssh_channel_request_shell(raw);
    });
    co_return co_await request(connection, channel, step,
                               "Could not request the server's default shell.");
}

asio::awaitable<Result<bool>> request_exec(Connection& connection,
                                           const std::shared_ptr<branch::Channel>& channel,
                                           std::string command, const char* not_sent) {
    Connection::Step step = request_step(channel, Early::before_sending,
                                         [command = std::move(command)](ssh_channel raw) {
                                             return ssh_channel_request_exec(raw, command.c_str());
                                         });
    co_return co_await request(connection, channel, step, not_sent);
}

Status accepted(Result<bool> answer) {
    if (!answer) return fail(std::move(answer).error());
    if (!*answer) return fail("The server refused the SSH request.");
    return {};
}

asio::awaitable<bool> write(Connection& connection, const std::shared_ptr<branch::Channel>& channel,
                            std::vector<std::uint8_t>& bytes) {
    auto progress = std::make_shared<Progress<std::vector<std::uint8_t>>>();
    progress->bytes = std::move(bytes);
    Connection::Step step = write_step(channel, progress);
    OwnStep own(channel);
    co_return co_await connection.call(std::move(step)) == SSH_OK;
}

asio::awaitable<bool> write_secret(Connection& connection,
                                   const std::shared_ptr<branch::Channel>& channel,
                                   kestrovan::support::SecretBytes& bytes) {
    auto progress = std::make_shared<Progress<kestrovan::support::SecretBytes>>();
    progress->bytes = std::move(bytes);
    Connection::Step step = write_step(channel, progress);
    OwnStep own(channel);
    co_return co_await connection.call(std::move(step)) == SSH_OK;
}

asio::awaitable<bool> resize(Connection& connection,
                             const std::shared_ptr<branch::Channel>& channel, std::uint32_t columns,
                             std::uint32_t rows) {
    Connection::Step step = [channel, columns, rows](ssh_session) {
        return ssh_channel_change_pty_size(channel->channel, static_cast<int>(columns),
                                           static_cast<int>(rows));
    };
    co_return co_await connection.call(std::move(step)) == SSH_OK;
}

namespace {

// On the owner: whether the channel has something to take (output, an exit message not
// yet reported, or its end).
bool has_news(const branch::Channel& channel, ssh_session session) {
    if (channel.channel == nullptr) return true;
    auto* watch = static_cast<ChannelWatch*>(channel.attached.get());
    if (watch != nullptr && watch->unreported) return true;
    // Only what the library holds: the owner reads the socket when nobody is behind.
    if (output_held(channel) > 0) return true;
    return ssh_channel_is_closed(channel.channel) || !ssh_is_connected(session) ||
           (ssh_get_status(session) & SSH_CLOSED_ERROR) != 0;
}

// On the owner: takes one chunk at most (standard output first) and what the exit watch
// saw. What the session has not passed on stays in the library, whose window then closes
// behind it.
Taken take_now(const branch::Channel& channel, ssh_session session) {
    Taken taken;
    if (channel.channel == nullptr) {
        taken.ended = true;
        return taken;
    }
    auto* watch = static_cast<ChannelWatch*>(channel.attached.get());
    for (int is_stderr = 0; watch != nullptr && is_stderr < 2 && taken.bytes.empty(); ++is_stderr) {
        std::size_t& available = watch->held[static_cast<std::size_t>(is_stderr)];
        if (available == 0) continue;
        taken.bytes.resize(std::min(kOutputChunk, available));
        int got =
            ssh_channel_read_nonblocking(channel.channel, taken.bytes.data(),
                                         static_cast<std::uint32_t>(taken.bytes.size()), is_stderr);
        taken.bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        // Nothing read means nothing held, whatever was counted.
        available = got > 0 ? available - std::min(available, taken.bytes.size()) : 0;
        taken.extended = is_stderr == 1;
    }
    if (watch != nullptr) {
        taken.exit_status = watch->status;
        taken.exit_seen = watch->seen;
        watch->unreported = false;
    }
    taken.connection_gone = !ssh_is_connected(session);
    if (taken.bytes.empty()) {
        bool closed = ssh_channel_is_closed(channel.channel) != 0;
        bool failed = (ssh_get_status(session) & SSH_CLOSED_ERROR) != 0;
        taken.ended = closed || taken.connection_gone || failed;
    }
    return taken;
}

Taken connection_over() {
    Taken over;
    over.ended = true;
    over.connection_gone = true;
    return over;
}

}  // namespace

asio::awaitable<void> ready(Connection& connection,
                            const std::shared_ptr<branch::Channel>& channel) {
    Connection::Step step = [channel](ssh_session session) {
        return has_news(*channel, session) ? static_cast<int>(SSH_OK) : static_cast<int>(SSH_AGAIN);
    };
    (void)co_await connection.watch(std::move(step));
}

asio::awaitable<Taken> take(Connection& connection,
                            const std::shared_ptr<branch::Channel>& channel) {
    auto taken = std::make_shared<Taken>();
    Connection::Step step = [channel, taken](ssh_session session) {
        *taken = take_now(*channel, session);
        return static_cast<int>(SSH_OK);
    };
    int rc = co_await connection.call(std::move(step));
    // The owner has stopped: the connection is over.
    if (rc != SSH_OK) co_return connection_over();
    co_return std::move(*taken);
}

Connection::Step NextOutput::fill(const std::shared_ptr<branch::Channel>& channel) const {
    return [channel, slot = slot_](ssh_session session) {
        {
            std::lock_guard lock(slot->mutex);
            if (slot->taken) return static_cast<int>(SSH_OK);
        }
        if (!has_news(*channel, session)) return static_cast<int>(SSH_AGAIN);
        Taken taken = take_now(*channel, session);
        std::lock_guard lock(slot->mutex);
        slot->taken = std::move(taken);
        return static_cast<int>(SSH_OK);
    };
}

bool NextOutput::filled() const {
    std::lock_guard lock(slot_->mutex);
    return slot_->taken.has_value();
}

asio::awaitable<void> NextOutput::ready(Connection& connection,
                                        const std::shared_ptr<branch::Channel>& channel) {
    if (filled()) co_return;
    Connection::Step step = fill(channel);
    if (co_await connection.watch(std::move(step)) == SSH_OK) co_return;
    std::lock_guard lock(slot_->mutex);
    if (!slot_->taken) slot_->taken = connection_over();
}

void NextOutput::prefetch(Connection& connection, const std::shared_ptr<branch::Channel>& channel) {
    connection.watch_detached(fill(channel));
}

Taken NextOutput::take() {
    std::lock_guard lock(slot_->mutex);
    Taken taken = slot_->taken ? std::move(*slot_->taken) : Taken{};
    slot_->taken.reset();
    return taken;
}

asio::awaitable<startup::ScriptChannel::Message> ScriptReader::receive() {
    if (ended_) co_return Message{Kind::ended, {}};
    co_await ready(connection_, channel_);
    Taken taken = co_await take(connection_, channel_);
    if (!taken.bytes.empty()) co_return Message{Kind::data, std::move(taken.bytes)};
    if (taken.ended) {
        ended_ = true;
        co_return Message{Kind::ended, {}};
    }
    co_return Message{Kind::other, {}};
}

asio::awaitable<bool> ScriptReader::send(kestrovan::support::SecretBytes& bytes) {
    co_return co_await write_secret(connection_, channel_, bytes);
}

}  // namespace kestrovan_ssh::terminal_channel
