/*
 * Runs one tunnel as three coroutines on a strand: one reads UDP datagrams, one ticks every 10 ms
 * and one takes open and check requests. Each round of theirs ends in the same pass, which runs
 * the engine's timers, polls the TCP/IP stack, moves connection data and encrypts what the stack
 * wants sent. Session bytes travel between pipe and worker through two pumps per connection, which
 * run outside the strand and meet the worker only through queues, acknowledgements and a token. A
 * single shutdown ends connections, checks and loops together.
 */
#include "worker.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <limits>
#include <map>

#include "../icmp_errors.hpp"
#include "../stack/interface.hpp"
#include "requests.hpp"

namespace kestrovan_wireguard::transport {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using kestrovan::support::CancellationToken;
using kestrovan::support::queue::Receiver;
using kestrovan::support::queue::Sender;
using kestrovan::support::queue::SendResult;

constexpr auto tick_period = 10ms;
constexpr auto timer_period = 100ms;
constexpr auto progress_period = 100ms;
constexpr auto opening_timeout = 35s;
// Larger than the biggest UDP payload, so a datagram is never cut short on receipt.
constexpr std::size_t buffer_size = 65536;
constexpr int drain_limit = 128;
constexpr std::size_t max_connections = 64;
constexpr std::size_t chunk_size = 16384;
// Counted in chunks: with 16384 bytes at most in each, up to 65536 bytes wait for a slow session
// before data is left in the TCP socket.
constexpr std::size_t receive_queue = 4;
constexpr std::uint16_t first_port = 40000;
constexpr std::uint16_t last_port = 60000;
constexpr int port_attempts = 16;

// A connection from the moment its handshake starts. It lives in the worker's map and is touched
// on the strand only; the pumps hold the other ends of its queues.
struct Connection {
    struct PendingWrite {
        Chunk chunk;
        // Bytes of the chunk the TCP socket has taken so far; the rest is offered again on later
        // passes.
        std::size_t written = 0;
        std::shared_ptr<SlotSender<bool>> acknowledgement;
    };

    // Present only while the connection is opening, so it also serves as the opening flag.
    std::optional<SlotSender<OpenReply>> reply;
    std::optional<PendingWrite> pending;
    Sender<Chunk> received;
    Receiver<WriteItem> writes;
    CancellationToken token;
    Clock::time_point opened;
    std::uint16_t local_port;
};

// The counters as they stood when the check was registered. Totals run for the tunnel's whole
// life, so a check reports differences from these.
struct Check {
    std::uint64_t sent;
    std::uint64_t received;
    std::uint64_t responses;
    CheckRequest request;
    Clock::time_point registered;
};

// Closes a connection's write queue and drops what waits in it, so that the write pump's
// wait for an acknowledgement ends.
void release_writes(Receiver<WriteItem>& writes) {
    (void)writes.close();
}

// Moves chunks from the worker into the session's end of the pipe. Cancelling the token
// closes the pipe's writing side, so a wait for room ends at once; the session still reads
// what is buffered, then end of stream.
asio::awaitable<void> read_pump(CancellationToken token, Receiver<Chunk> queue,
                                Sender<Chunk> closer, WriteHalf writer) {
    // The callback holds the queue's sending end and the pipe's direction, not the writer, which
    // the loop below goes on using.
    auto registration = token.on_cancel([closer, direction = writer.direction()] {
        closer.close();
        direction->close_writer();
    });
    for (bool running = true; running;) {
        auto chunk = co_await queue.receive();
        if (!chunk || token.is_cancelled()) break;
        // A write may take part of the chunk. If 10000 of 16384 bytes go in, the next round offers
        // the remaining 6384.
        for (std::size_t at = 0; at < chunk->size();) {
            auto written = co_await writer.write(std::span(*chunk).subspan(at));
            if (!written) {
                running = false;
                break;
            }
            at += *written;
        }
    }
    // However the loop ended, the worker finds the token cancelled on its next pass and removes
    // the connection.
    token.cancel();
}

// Moves what the session writes to the worker, one acknowledged chunk at a time.
asio::awaitable<void> write_pump(CancellationToken token, ReadHalf reader,
                                 Sender<WriteItem> queue) {
    auto registration =
        token.on_cancel([direction = reader.direction()] { direction->close_reader(); });
    const auto executor = co_await asio::this_coro::executor;
    std::vector<std::uint8_t> buffer(chunk_size);
    while (!token.is_cancelled()) {
        const std::size_t size = co_await reader.read(buffer);
        if (size == 0) break;
        kestrovan::support::OneShot<bool> acknowledgement(executor);
        WriteItem item{Chunk(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size)),
                       std::make_shared<SlotSender<bool>>(acknowledgement)};
        // The queue has room for one item, and the previous one was taken out before it was
        // acknowledged, so a send that fails here means the worker has closed its end.
        if (queue.try_send(std::move(item)) != SendResult::sent) break;
        if (!co_await acknowledgement.receive()) break;
    }
    token.cancel();
    queue.close();
}

// All members are used from coroutines on the strand, so they need no lock of their own. The
// TCP/IP stack is shared with other tunnels and is guarded by the core lock.
class Worker : public std::enable_shared_from_this<Worker> {
  public:
    Worker(asio::any_io_executor executor, WorkerSetup setup)
        : executor_(executor),
          strand_(asio::make_strand(executor)),
          config_(std::move(setup.config)),
          engine_(std::move(setup.engine)),
          socket_(std::move(setup.socket)),
          queue_(std::move(setup.queue)),
          timer_(strand_),
          inbound_(buffer_size, 0),
          output_(buffer_size, 0) {
        // The engine wants the peer's address in its own type, so it is converted once here and
        // passed with each datagram.
        if (setup.endpoint.is_v4()) {
            endpoint_ = config::Address::v4(setup.endpoint.to_v4().to_bytes().data());
        } else {
            endpoint_ = config::Address::v6(setup.endpoint.to_v6().to_bytes().data());
        }
    }

    // Must be called on an object already owned by a shared pointer, since each loop takes a share
    // of it.
    void start() {
        interface_ =
            stack::Interface::create(config_.addresses, static_cast<std::uint16_t>(config_.mtu));
        if (!interface_) {
            // Without an interface no loop is started, and closing the queue is the only sign of
            // the failure that requesters get.
            queue_.close();
            return;
        }
        const auto now = Clock::now();
        last_timers_ = now;
        last_progress_ = now;
        auto self = shared_from_this();
        asio::co_spawn(strand_, self->receive_loop(), asio::detached);
        asio::co_spawn(strand_, self->tick_loop(), asio::detached);
        asio::co_spawn(strand_, self->message_loop(), asio::detached);
    }

  private:
    asio::awaitable<void> receive_loop() {
        auto self = shared_from_this();
        while (!stopped_) {
            asio::error_code ec;
            const std::size_t size = co_await socket_.async_receive(
                asio::buffer(inbound_), asio::redirect_error(asio::use_awaitable, ec));
            // Checked before the error, because shutdown closes the socket and the aborted receive
            // resumes here.
            if (stopped_) co_return;
            // An ICMP error (the peer restarting, a reject rule) is not the end of the tunnel.
            if (passing_network_error(ec)) continue;
            if (ec) {
                shutdown();
                co_return;
            }
            datagram(size);
            // Lets the stack handle the decrypted packets now instead of up to 10 ms later.
            pass();
        }
    }

    asio::awaitable<void> tick_loop() {
        auto self = shared_from_this();
        auto next = Clock::now() + tick_period;
        while (!stopped_) {
            timer_.expires_at(next);
            asio::error_code ec;
            co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (stopped_) co_return;
            // Missed ticks are skipped, not delivered in a burst.
            const auto now = Clock::now();
            // Keeps to the planned grid when the wake-up is slightly late. With a tick due at 100
            // ms, waking at 103 gives 110 next; waking at 135 gives 145, because 110 has already
            // passed.
            next += tick_period;
            if (next <= now) next = now + tick_period;
            pass();
        }
    }

    asio::awaitable<void> message_loop() {
        auto self = shared_from_this();
        while (!stopped_) {
            auto message = co_await queue_.receive();
            if (stopped_) co_return;
            // A receive without a message means that the queue is closed, which is how the
            // tunnel's owner ends the worker.
            if (!message) {
                shutdown();
                co_return;
            }
            // The pointer hides the method of the same name, hence the explicit this in the call.
            if (auto* open = std::get_if<std::shared_ptr<OpenRequest>>(&*message)) {
                this->open(**open);
            } else {
                check(std::move(std::get<CheckRequest>(*message)));
            }
            // Sends the first packet of a new connection at once rather than on the next tick.
            pass();
        }
    }

    // Sends a datagram or queues a packet for the stack; gives the bytes sent.
    std::uint64_t result(const engine::Output& output) {
        switch (output.kind) {
            case engine::Kind::network: {
                asio::error_code ec;
                const std::size_t sent =
                    socket_.send(asio::buffer(output.bytes.data(), output.bytes.size()), 0, ec);
                // A failed send loses the datagram and counts as zero bytes; it does not stop the
                // tunnel.
                return ec ? 0 : sent;
            }
            case engine::Kind::tunnel_v4:
            case engine::Kind::tunnel_v6: {
                // Takes the core lock itself, which is why pass and shutdown leave their locked
                // blocks before they call the engine.
                stack::CoreLock lock;
                auto& inbound = interface_->packets().inbound;
                // A packet is dropped when the stack's queue is full or the configuration does not
                // accept it. An accepted one is copied, because the next engine call writes to the
                // same output buffer.
                if (inbound.size() < stack::Packets::capacity && accepted(config_, output.bytes)) {
                    inbound.emplace_back(output.bytes.begin(), output.bytes.end());
                }
                return 0;
            }
            case engine::Kind::done:
            case engine::Kind::error:
                return 0;
        }
        return 0;
    }

    // Hands out what the engine queued (our engine may queue several datagrams per call).
    void drain() {
        // An empty datagram asks the engine for its next queued result. The loop stops at the
        // first call that yields nothing to deliver, and the limit keeps one call from holding the
        // strand for long.
        for (int i = 0; i < drain_limit; ++i) {
            const auto output = engine_.decapsulate({}, std::nullopt, Clock::now(), output_);
            if (output.kind != engine::Kind::network && output.kind != engine::Kind::tunnel_v4 &&
                output.kind != engine::Kind::tunnel_v6) {
                return;
            }
            sent_ += result(output);
        }
    }

    void datagram(std::size_t size) {
        // The total stops at its maximum instead of wrapping: ten below the maximum, a datagram of
        // 20 bytes leaves it exactly at the maximum.
        received_ = size > std::numeric_limits<std::uint64_t>::max() - received_
                        ? std::numeric_limits<std::uint64_t>::max()
                        : received_ + size;
        const auto datagram = std::span(inbound_).first(size);
        const auto output = engine_.decapsulate(datagram, endpoint_, Clock::now(), output_);
        // In the WireGuard protocol a handshake response starts with type 2 and three zero bytes.
        // The size test comes first so that a shorter datagram is not read past its end.
        const bool response = size >= 4 && datagram[0] == 2 && datagram[1] == 0 &&
                              datagram[2] == 0 && datagram[3] == 0;
        // A datagram that merely looks like a response must not make a check report a connection,
        // so the engine has to have processed it without error.
        if (response && output.kind != engine::Kind::error) ++responses_;
        sent_ += result(output);
        drain();
    }

    // One round of work, called by all three loops. Timers run at most every 100 ms however often
    // it is called.
    void pass() {
        if (stopped_) return;
        const auto now = Clock::now();
        if (now - last_timers_ >= timer_period) {
            sent_ += result(engine_.update_timers(now, output_));
            drain();
            last_timers_ = now;
        }
        std::deque<stack::Packet> outbound;
        {
            stack::CoreLock lock;
            interface_->poll();
            serve_connections(now);
            // Takes the packets away under the lock so that they can be encrypted after it is
            // released.
            outbound.swap(interface_->packets().outbound);
        }
        for (const auto& packet : outbound) {
            sent_ += result(engine_.encapsulate(packet, Clock::now(), output_));
            drain();
        }
        // Comes last so that the checks see the bytes sent in this very pass.
        serve_checks(now);
    }

    // Goes round the range from the last port given, so a port just released is not reused soon.
    // The first call gives 40001, and after 60000 comes 40000. Zero means that every port is
    // taken.
    std::uint16_t take_port() {
        for (int tries = 0; tries <= last_port - first_port; ++tries) {
            next_port_ = next_port_ >= last_port ? first_port : next_port_ + 1;
            const bool used = std::any_of(
                connections_.begin(), connections_.end(),
                [&](const auto& entry) { return entry.second.local_port == next_port_; });
            if (!used) return next_port_;
        }
        return 0;
    }

    void open(OpenRequest& request) {
        if (connections_.size() >= max_connections) {
            request.reply.send(error());
            return;
        }
        // The first own address of the target's family becomes the source. If there is none, the
        // connect loop is skipped and the request fails below.
        const config::Address* local = nullptr;
        for (const auto& own : config_.addresses) {
            if (own.address.family == request.target.address.family) {
                local = &own.address;
                break;
            }
        }
        std::uint16_t port = 0;
        std::optional<stack::Interface::Handle> handle;
        // Another tunnel with the same address may hold this four-tuple in the shared stack.
        for (int attempt = 0; local != nullptr && !handle && attempt < port_attempts; ++attempt) {
            // Each attempt moves on to another port, so a refused one is not tried twice in a row.
            port = take_port();
            if (port == 0) break;
            stack::CoreLock lock;
            handle = interface_->connect(*local, port, request.target.address, request.target.port);
        }
        if (!handle) {
            request.reply.send(error());
            return;
        }
        auto [received, to_pipe] =
            kestrovan::support::queue::make_queue<Chunk>(executor_, receive_queue);
        auto [from_pipe, writes] = kestrovan::support::queue::make_queue<WriteItem>(executor_, 1);
        // The pumps run on the plain executor and may run in parallel with the strand, so they
        // must not touch the worker's members.
        asio::co_spawn(
            executor_,
            read_pump(request.token, std::move(to_pipe), received, std::move(request.end.writer)),
            asio::detached);
        asio::co_spawn(
            executor_,
            write_pump(request.token, std::move(request.end.reader), std::move(from_pipe)),
            asio::detached);
        // The reply is kept, not sent: the caller hears of success only once a later pass finds
        // the handshake complete. The sending end was copied for the read pump above, so it can be
        // moved here.
        connections_.emplace(*handle,
                             Connection{std::move(request.reply), std::nullopt, std::move(received),
                                        std::move(writes), request.token, Clock::now(), port});
    }

    // One pass over the connections, with the core lock held.
    void serve_connections(Clock::time_point now) {
        // Handles are gathered first, because erasing from the map inside the loop would
        // invalidate its iterator.
        std::vector<stack::Interface::Handle> removed;
        for (auto& [handle, connection] : connections_) {
            stack::TcpSocket* socket = interface_->socket(handle);
            if (connection.token.is_cancelled() || socket == nullptr) {
                removed.push_back(handle);
                continue;
            }
            const auto state = socket->state();
            // A closed socket that still holds data is not dropped here, so that the session can
            // get the remaining bytes.
            if (state == stack::TcpState::closed && socket->buffered() == 0) {
                removed.push_back(handle);
                continue;
            }
            // In close_wait the peer has finished sending, but this side may still send.
            const bool open =
                state == stack::TcpState::established || state == stack::TcpState::close_wait;
            if (connection.reply) {
                if (open) {
                    connection.reply->send(std::nullopt);
                    connection.reply.reset();
                } else if (now - connection.opened >= opening_timeout) {
                    removed.push_back(handle);
                    continue;
                }
            }
            // The next chunk is taken only when the previous one is finished, which holds back a
            // session that writes faster than the tunnel sends.
            if (!connection.pending) {
                if (auto item = connection.writes.try_receive()) {
                    connection.pending = Connection::PendingWrite{std::move(item->chunk), 0,
                                                                  std::move(item->acknowledgement)};
                }
            }
            if (connection.pending && open && socket->can_send()) {
                auto& pending = *connection.pending;
                pending.written += socket->send(std::span(pending.chunk).subspan(pending.written));
            }
            // Acknowledged once the socket has taken the whole chunk, not once the peer has it. If
            // the socket takes 4096 of 16384 bytes, the other 12288 stay pending and the write
            // pump keeps waiting.
            if (connection.pending &&
                connection.pending->written == connection.pending->chunk.size()) {
                connection.pending->acknowledgement->send(true);
                connection.pending.reset();
            }
            // Data is read only when the queue has room, since a chunk taken from the socket and
            // then refused by the queue would be lost.
            if (socket->buffered() > 0 && connection.received.size() < receive_queue &&
                socket->may_receive()) {
                Chunk chunk(std::min(socket->buffered(), chunk_size));
                // Cuts the chunk to the bytes actually read.
                chunk.resize(socket->receive(chunk));
                (void)connection.received.try_send(std::move(chunk));
            }
            // An opening socket cannot receive yet either, so the end of the peer's data counts
            // only after the reply has been sent.
            if (!connection.reply && !socket->may_receive()) removed.push_back(handle);
        }
        interface_->poll();
        for (const auto handle : removed) {
            // The lookup always succeeds: each handle is added at most once per pass, as every
            // earlier addition skips the rest of the loop body.
            auto found = connections_.find(handle);
            found->second.received.close();
            release_writes(found->second.writes);
            connections_.erase(found);
            interface_->remove(handle);
        }
        interface_->poll();
    }

    void check(CheckRequest request) {
        if (request.token.is_cancelled()) {
            request.result.close();
            request.progress.close();
            return;
        }
        // The snapshot comes before the handshake message is sent, so that message's bytes count
        // towards the check.
        checks_.push_back(Check{sent_, received_, responses_, std::move(request), Clock::now()});
        sent_ += result(engine_.format_handshake_initiation(Clock::now(), output_));
        drain();
    }

    CheckStatus status(const Check& check, Clock::time_point now, bool final) const {
        CheckStatus out;
        // The counters are unsigned, so a plain subtraction below the snapshot would give a huge
        // number; zero is reported instead.
        out.received = received_ >= check.received ? received_ - check.received : 0;
        out.sent = sent_ >= check.sent ? sent_ - check.sent : 0;
        // Only a response after registration counts: with 3 at the start, the check is connected
        // when the total reaches 4.
        out.connected = responses_ > check.responses;
        out.finished = final || out.connected || now - check.registered >= check.request.limit;
        return out;
    }

    void serve_checks(Clock::time_point now) {
        const bool progress = now - last_progress_ >= progress_period;
        if (progress) last_progress_ = now;
        for (std::size_t i = 0; i < checks_.size();) {
            Check& check = checks_[i];
            const CheckStatus current = status(check, now, false);
            if (check.request.token.is_cancelled() || current.finished) {
                // A cancelled check gets no result, only closed channels.
                if (!check.request.token.is_cancelled()) check.request.result.send(current);
                check.request.result.close();
                check.request.progress.close();
                // The last check fills the gap, so order is not kept. The index stays where it is,
                // because the moved check has not been looked at yet.
                checks_[i] = std::move(checks_.back());
                checks_.pop_back();
                continue;
            }
            if (progress) (void)check.request.progress.try_send(current);
            ++i;
        }
    }

    void shutdown() {
        if (stopped_) return;
        // Set before anything is torn down, so that each loop returns when it wakes.
        stopped_ = true;
        const auto now = Clock::now();
        for (auto& check : checks_) {
            check.request.result.send(status(check, now, true));
            check.request.progress.close();
        }
        checks_.clear();
        std::deque<stack::Packet> outbound;
        {
            stack::CoreLock lock;
            for (auto& [handle, connection] : connections_) {
                if (auto* socket = interface_->socket(handle)) socket->abort();
            }
            // Lets the stack put out what the aborts produce; those packets are encrypted and sent
            // below while the UDP socket is still open.
            interface_->poll();
            outbound.swap(interface_->packets().outbound);
        }
        for (const auto& packet : outbound) {
            result(engine_.encapsulate(packet, now, output_));
            drain();
        }
        for (auto& [handle, connection] : connections_) {
            connection.token.cancel();
            connection.received.close();
            release_writes(connection.writes);
        }
        connections_.clear();
        // Requests still queued go unanswered: their slots close.
        for (auto& message : queue_.close()) {
            if (auto* check = std::get_if<CheckRequest>(&message)) {
                check->result.close();
                check->progress.close();
            }
        }
        asio::error_code ignored;
        // Cancelling the timer and closing the socket wake the tick and receive loops, which then
        // see the flag and return.
        timer_.cancel();
        socket_.close(ignored);
        // No later pass can reach the interface, as pass returns early once the worker has
        // stopped.
        interface_.reset();
    }

    asio::any_io_executor executor_;
    asio::strand<asio::any_io_executor> strand_;
    config::Config config_;
    engine::Engine engine_;
    asio::ip::udp::socket socket_;
    std::optional<config::Address> endpoint_;
    Receiver<Message> queue_;
    asio::steady_timer timer_;
    std::unique_ptr<stack::Interface> interface_;
    std::map<stack::Interface::Handle, Connection> connections_;
    std::vector<Check> checks_;
    std::vector<std::uint8_t> inbound_;
    // Shared by all engine calls, so each result must be handled before the next call.
    std::vector<std::uint8_t> output_;
    Clock::time_point last_timers_{};
    Clock::time_point last_progress_{};
    std::uint16_t next_port_ = first_port;
    std::uint64_t sent_ = 0;
    std::uint64_t received_ = 0;
    std::uint64_t responses_ = 0;
    bool stopped_ = false;
};

}  // namespace

// The local pointer goes away on return; from then on the running loops alone keep the worker
// alive.
void start_worker(asio::any_io_executor executor, WorkerSetup setup) {
    auto worker = std::make_shared<Worker>(executor, std::move(setup));
    worker->start();
}

}  // namespace kestrovan_wireguard::transport
