/*
 * Builds a tunnel and gives its callers their side of it. Tunnel::create resolves the endpoint,
 * opens a connected UDP socket, sets up the engine from the keys and hands all of it to a worker,
 * which then takes requests from a bounded message queue. Tunnel::connect sends the worker one end
 * of a pipe and returns the other as a Stream once the worker has answered. Each Stream holds a
 * shared_ptr to its Tunnel, so the destructor that closes the queue runs only after the last
 * stream is gone.
 */
#include <kestrovan/wireguard/engine.hpp>
#include <kestrovan/wireguard/transport.hpp>

#include <asio/ip/udp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "../stack/interface.hpp"
#include "kestrovan/support/host_lookup.hpp"
#include "kestrovan/support/runtime.hpp"
#include "requests.hpp"
#include "worker.hpp"

namespace kestrovan_wireguard::transport {

namespace {

using kestrovan::support::fail;
using kestrovan::support::queue::SendResult;

constexpr std::size_t message_queue = 64;
constexpr std::size_t pipe_capacity = 65536;

// The endpoint's address: an IP literal directly, a host name through the resolver.
asio::awaitable<Result<asio::ip::udp::endpoint>> resolve(const std::string& endpoint) {
    // The last colon splits host and port, as an IPv6 address has colons of its own: [::1]:5000
    // gives [::1] and 5000, and the brackets come off below.
    const auto colon = endpoint.rfind(':');
    std::string host = endpoint.substr(0, colon);
    std::string port = endpoint.substr(colon + 1);
    if (!port.empty() && port.front() == '+') port.erase(0, 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // stoul throws on text that isn't a number and the cast keeps only 16 bits, so the port must
    // have been checked before.
    const auto number = static_cast<std::uint16_t>(std::stoul(port));
    asio::error_code ec;
    const auto literal = asio::ip::make_address(host, ec);
    if (!ec) co_return asio::ip::udp::endpoint(literal, number);
    // On a thread of its own: cancelling the open ends this wait at once, and other
    // profiles' lookups never queue behind this one.
    auto looking_up = kestrovan::support::look_up_host(host);
    auto found = co_await std::move(looking_up);
    if (!found) co_return fail(found.error());
    co_return asio::ip::udp::endpoint(found->front(), number);
}

}  // namespace

struct Stream::State {
    PipeEnd end;
    kestrovan::support::CancellationToken token;
    std::shared_ptr<Tunnel> tunnel;
    // Runs before the members go, so the worker's copy of the token is cancelled before the pipe
    // halves close.
    ~State() { token.cancel(); }
};

Stream::Stream(std::unique_ptr<State> state) : state_(std::move(state)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

asio::awaitable<IoResult> Stream::read(std::span<std::byte> into) {
    const auto bytes = std::span(reinterpret_cast<std::uint8_t*>(into.data()), into.size());
    co_return co_await state_->end.reader.read(bytes);
}

asio::awaitable<IoResult> Stream::write(std::span<const std::byte> bytes) {
    const auto view = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    auto taken = co_await state_->end.writer.write(view);
    if (!taken) co_return fail(std::make_error_code(std::errc::broken_pipe));
    co_return *taken;
}

asio::awaitable<IoStatus> Stream::flush() {
    co_return IoStatus{};
}

asio::awaitable<IoStatus> Stream::shutdown() {
    // Ends only the writing direction; reads go on until the other side closes.
    state_->end.writer.shutdown();
    co_return IoStatus{};
}

asio::awaitable<IoResult> Stream::write_vectored(
    std::span<const std::span<const std::byte>> buffers) {
    for (const auto& buffer : buffers) {
        // Writes only the first non-empty buffer: for sizes 0, 10 and 20, at most 10 bytes are
        // taken. Skipping empty ones keeps a 0 from looking like no progress.
        if (!buffer.empty()) co_return co_await write(buffer);
    }
    co_return std::size_t{0};
}

kestrovan::support::CancellationToken Stream::cancellation() const {
    return state_->token;
}

Tunnel::Tunnel(config::Config config, kestrovan::support::queue::Sender<Message> queue,
               PublicKey client_public_key, asio::any_io_executor executor)
    : config_(std::move(config)),
      queue_(std::move(queue)),
      client_public_key_(client_public_key),
      executor_(std::move(executor)) {}

// The worker ends once the last holder has let go.
Tunnel::~Tunnel() {
    queue_.close();
}

asio::awaitable<Result<std::shared_ptr<Tunnel>>> Tunnel::create(config::Config config) {
    if (!config::Config::validate(config)) co_return fail(error());
    // Without a secure seed the stack's sequence numbers and ports would be guessable.
    if (!stack::start()) co_return fail(error());
    const auto current = co_await asio::this_coro::executor;
    // A tunnel outlives the caller that built it: its worker and pumps run off that strand.
    const auto executor = kestrovan::support::unstranded(current);
    auto endpoint = co_await resolve(config.endpoint);
    if (!endpoint) co_return fail(endpoint.error());

    asio::ip::udp::socket socket(executor);
    asio::error_code ec;
    socket.open(endpoint->protocol(), ec);
    if (ec) co_return fail(ec.message());
    const auto any = endpoint->address().is_v4() ? asio::ip::address(asio::ip::address_v4())
                                                 : asio::ip::address(asio::ip::address_v6());
    socket.bind({any, config.listen_port}, ec);
    if (ec) co_return fail(ec.message());
    // Sends nothing: on UDP this fixes the destination and makes the system drop datagrams from
    // other senders.
    socket.connect(*endpoint, ec);
    if (ec) co_return fail(ec.message());

    auto secret = config::key(config.private_key.view());
    auto peer = config::key(config.public_key);
    if (!secret || !peer) co_return fail(error());
    engine::Settings settings;
    settings.private_key = *secret;
    std::copy_n(peer->data(), 32, settings.peer.begin());
    if (!config.preshared_key.empty()) {
        auto preshared = config::key(config.preshared_key.view());
        if (!preshared) co_return fail(error());
        settings.preshared = *preshared;
    }
    settings.keepalive = config.keepalive;
    settings.index = 1;
    const PublicKey client = *config.client_public_key();
    auto engine = engine::Engine::create(std::move(settings));
    if (!engine) co_return fail(error());
    // Done after the engine has its keys and before config is copied to the Tunnel and moved to
    // the worker, so neither carries them.
    config.private_key.wipe();
    config.preshared_key.wipe();

    auto [to_worker, messages] =
        kestrovan::support::queue::make_queue<Message>(executor, message_queue);
    std::shared_ptr<Tunnel> tunnel(new Tunnel(config, std::move(to_worker), client, executor));
    // The worker gets the queue's receiving end but no reference to the Tunnel, so it can't keep
    // the Tunnel alive.
    start_worker(executor, WorkerSetup{std::move(config), std::move(*engine), std::move(socket),
                                       endpoint->address(), std::move(messages)});
    co_return tunnel;
}

asio::awaitable<Result<Stream>> Tunnel::connect(Target target) {
    if (!config_.permits(target.address)) co_return fail(outside_allowed_ips);
    auto [session_end, worker_end] = make_pipe(executor_, pipe_capacity);
    kestrovan::support::CancellationToken token;
    kestrovan::support::OneShot<OpenReply> reply(executor_);
    // Made before the wait: if this coroutine ends early, the Stream's destructor cancels the
    // token, and the worker can see that the open was given up.
    Stream stream(std::unique_ptr<Stream::State>(
        new Stream::State{std::move(session_end), token, shared_from_this()}));
    // Shared because each try copies the message, while the SlotSender inside can't be copied.
    auto request = std::make_shared<OpenRequest>(
        OpenRequest{target, std::move(worker_end), token, SlotSender<OpenReply>(reply)});
    // Wait for room in the message queue; a closed queue means the worker is gone.
    for (;;) {
        const auto sent = queue_.try_send(Message(request));
        if (sent == SendResult::sent) break;
        if (sent == SendResult::closed) co_return fail(error());
        asio::steady_timer pause(executor_, room_retry);
        co_await pause.async_wait(asio::use_awaitable);
    }
    // Leaves the last reference to the worker: if it drops the request unanswered, the slot closes
    // and the receive below ends instead of waiting on.
    request.reset();
    auto answer = co_await reply.receive();
    // No answer means the request was dropped, a text is the refusal, and an empty reply means the
    // open succeeded.
    if (!answer) co_return fail(error());
    if (*answer) co_return fail(**answer);
    co_return std::move(stream);
}

// Waits for room with no time limit or token check of its own; false means the worker's queue is
// closed.
asio::awaitable<bool> Tunnel::submit(CheckRequest request) {
    for (;;) {
        const auto sent = queue_.try_send(Message(request));
        if (sent == SendResult::sent) co_return true;
        if (sent == SendResult::closed) co_return false;
        asio::steady_timer pause(executor_, room_retry);
        co_await pause.async_wait(asio::use_awaitable);
    }
}

}  // namespace kestrovan_wireguard::transport
